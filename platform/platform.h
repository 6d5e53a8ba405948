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

// Image memory for mapped modules: page-aligned, committed read-write on
// reservation; protection then changes per page range. Null on failure.
enum class PageAccess { kReadOnly, kReadWrite, kReadExecute, kReadWriteExecute };
uint32_t PageSize();
void* ReserveImageMemory(uint32_t size);
bool ProtectImageMemory(void* address, uint32_t size, PageAccess access);
// Size is the one given to ReserveImageMemory.
void ReleaseImageMemory(void* block, uint32_t size);

// Heap functions with an explicit heap handle and Win32 heap flags (0x8 zero
// fill), for the heap imports that in-memory modules make.
void* ProcessHeap();
void* HeapAllocate(void* heap, uint32_t flags, uint32_t size);
bool HeapRelease(void* heap, uint32_t flags, void* block);
void* HeapResize(void* heap, uint32_t flags, void* block, uint32_t size);

// The system loader, for imports that the redirection table does not serve.
// A module handle is opaque; null means failure or "not loaded".
void* LoadSystemModule(const char* name);
void* FindSystemFunction(void* module, const char* name);
void ReleaseSystemModule(void* module);
void* FindLoadedSystemModule(const char* name);

}  // namespace platform
