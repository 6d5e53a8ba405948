// The services table that request 1 hands to opcode modules (ParmBlock
// Services), as the module interface declares it.
#pragma once

#include "zuzu20_module.h"

// The one table of the library.
const VlmServicesTable* Services();
// Writes the size word (start-up).
void SetServicesTableSize();
