// The library's one view of the operating system. Everything the library needs
// from Win32 is declared here and implemented once per platform:
// platform/win32 over the real services, platform/host over POSIX, so that the
// same code runs in a Linux i386 process for fast tests, sanitizers and fuzzing.
#pragma once

#include <cstdint>

namespace platform {

// Process heap. Allocation returns null on failure; release accepts null.
// ReallocateHeap with a null block allocates.
void* AllocateHeap(uint32_t size, bool zeroFill);
void* ReallocateHeap(void* block, uint32_t size);
void ReleaseHeap(void* block);

// Recursive lock. Creation returns null on failure; entering, leaving or
// destroying a null lock does nothing, so an empty lock slot is harmless.
struct RecursiveLock;
RecursiveLock* CreateRecursiveLock();
void DestroyRecursiveLock(RecursiveLock* lock);
void EnterLock(RecursiveLock* lock);
void LeaveLock(RecursiveLock* lock);

}  // namespace platform
