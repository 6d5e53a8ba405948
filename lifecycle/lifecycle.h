// Library start-up and shut-down and the module notifications. LibSpinLock
// is the outermost lock of the library (see modules/registry.h for the whole
// order).
#pragma once

#include <cstdint>

namespace lifecycle {

// Start-up has succeeded and shut-down has not run since. Read without a lock.
bool LibInitialised();

}  // namespace lifecycle
