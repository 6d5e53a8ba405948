// The services table that VLM_REQUEST_BEGIN hands to opcode modules (ParmBlock
// Services), as the module interface declares it.
#pragma once

#include "zuzu20_module.h"

namespace modules {

// The one table of the library.
const VlmServicesTable* Services();
// Writes the size word (start-up).
void SetServicesTableSize();

}  // namespace modules
