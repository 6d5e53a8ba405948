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

namespace platform {

uint32_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* ReserveImageMemory(uint32_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool ProtectImageMemory(void* address, uint32_t size, PageAccess access) {
  DWORD protection = PAGE_READONLY;
  switch (access) {
    case PageAccess::kReadOnly: protection = PAGE_READONLY; break;
    case PageAccess::kReadWrite: protection = PAGE_READWRITE; break;
    case PageAccess::kReadExecute: protection = PAGE_EXECUTE_READ; break;
    case PageAccess::kReadWriteExecute: protection = PAGE_EXECUTE_READWRITE; break;
  }
  DWORD previous;
  if (!VirtualProtect(address, size, protection, &previous)) return false;
  // Code pages changed after they were written: make the processor see them.
  if (access == PageAccess::kReadExecute || access == PageAccess::kReadWriteExecute)
    FlushInstructionCache(GetCurrentProcess(), address, size);
  return true;
}

void ReleaseImageMemory(void* block, uint32_t size) {
  (void)size;
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

void* ProcessHeap() { return GetProcessHeap(); }

void* HeapAllocate(void* heap, uint32_t flags, uint32_t size) { return HeapAlloc(heap, flags, size); }

bool HeapRelease(void* heap, uint32_t flags, void* block) { return HeapFree(heap, flags, block) != 0; }

void* HeapResize(void* heap, uint32_t flags, void* block, uint32_t size) {
  return HeapReAlloc(heap, flags, block, size);
}

void* LoadSystemModule(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }

void* FindSystemFunction(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ReleaseSystemModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

void* FindLoadedSystemModule(const char* name) { return reinterpret_cast<void*>(GetModuleHandleA(name)); }

}  // namespace platform
