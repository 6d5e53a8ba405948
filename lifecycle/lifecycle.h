// Library start-up and shut-down, the module notifications, thread numbers.
// LibSpinLock is the outermost lock of the library (see modules/registry.h
// for the whole order); the thread-number lock is the innermost.
#pragma once

#include <cstdint>

// Start-up has succeeded and shut-down has not run since. Read without a lock.
bool LibInitialised();
// The module handle recorded by start-up (first directory of the search).
void* LibModule();
// The calling thread's number: 1, 2, 3, ... in order of first use, never 0,
// never one given out before the latest start-up. 0 only when the library is
// down or the thread-local slot cannot be written. Takes the thread-number lock.
uint32_t ThreadNumber();
// The reasons of the module notifications.
enum : uint32_t { kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3 };
