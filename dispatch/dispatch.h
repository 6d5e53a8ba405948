// Request sequencing: carries an accepted request into the bound opcode
// module and brings its answer back, in direct or callback mode.
#pragma once

#include <cstdint>

#include "modules/registry.h"
#include "zuzu20.h"

namespace dispatch {

// CallOrigin while a request made through VlmOp32 runs.
constexpr int32_t kCalledThroughVlmOp32 = -11;

// Calls the module's entry once under the instance's CallLock, counting the
// call in Calls while the CallLock is held. Takes no other lock. Returns the
// module's result.
int32_t CallModule(modules::ModuleInstance* instance, ParmBlock* parm, int32_t request);

// Runs one accepted request (the bound instance, the block, the request code)
// and returns the result for Velmora. Takes what CallModule takes; the
// CallLock is free while the application's callback runs.
int32_t RunRequest(modules::ModuleInstance* instance, ParmBlock* parm, int32_t request);

// The dispatcher's relay as the module sees it in Callback during a
// callback-mode request (test seam: its address).
VlmCallback RelayFunction();

}  // namespace dispatch
