// Win32 side of the platform layer: the only place that includes windows.h.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

void* AllocateHeap(uint32_t size, bool zeroFill) {
  return HeapAlloc(GetProcessHeap(), zeroFill ? HEAP_ZERO_MEMORY : 0, size);
}

void* ReallocateHeap(void* block, uint32_t size) {
  if (block == nullptr) return HeapAlloc(GetProcessHeap(), 0, size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void ReleaseHeap(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

struct RecursiveLock {
  CRITICAL_SECTION section;
};

RecursiveLock* CreateRecursiveLock() {
  auto* lock = static_cast<RecursiveLock*>(AllocateHeap(sizeof(RecursiveLock), true));
  if (lock != nullptr) InitializeCriticalSection(&lock->section);
  return lock;
}

void DestroyRecursiveLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  DeleteCriticalSection(&lock->section);
  ReleaseHeap(lock);
}

void EnterLock(RecursiveLock* lock) {
  if (lock != nullptr) EnterCriticalSection(&lock->section);
}

void LeaveLock(RecursiveLock* lock) {
  if (lock != nullptr) LeaveCriticalSection(&lock->section);
}

}  // namespace platform
