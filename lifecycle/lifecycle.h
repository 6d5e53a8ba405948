// Library start-up and shut-down and the module notifications. LibSpinLock
// is the outermost lock of the library (see modules/registry.h for the whole
// order).
#pragma once

#include <cstdint>

// Start-up has succeeded and shut-down has not run since. Read without a lock.
bool LibInitialised();
// The reasons of the module notifications.
enum : uint32_t { kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3 };
