// Thread numbers: the library's own number for each thread, kept in a
// thread-local slot. The thread-number lock is the innermost lock of the
// library (see modules/registry.h for the whole order).
#pragma once

#include <cstdint>

namespace lifecycle {

// Start-up: the slot and the lock; false with nothing left on failure.
// Numbers given out before are never taken for current ones afterwards.
bool StartThreadNumbers();
// Shut-down: releases the slot and the lock.
void StopThreadNumbers();

// The calling thread's number: 1, 2, 3, ... in order of first use, never 0,
// never one given out before the latest start-up. 0 only when the library is
// down or the thread-local slot cannot be written. Takes the thread-number lock.
uint32_t ThreadNumber();
// The calling thread's number when it already has one of this start-up, else
// 0; never gives one out (for the calls that only end what a number holds).
uint32_t KnownThreadNumber();

}  // namespace lifecycle
