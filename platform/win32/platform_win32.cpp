// Win32 side of the platform layer: the only place that includes windows.h.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/platform.h"

namespace platform {

void* AllocateHeap(uint32_t size, bool zeroFill) {
  return HeapAlloc(GetProcessHeap(), zeroFill ? HEAP_ZERO_MEMORY : 0, size);
}

// A null block makes this a first allocation. Bytes gained by growing are not zeroed, even if
// AllocateHeap zeroed the block at first. On failure the result is null and the old block stays
// allocated, so keep the old pointer until the result is checked.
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

// No thread may hold or wait for the lock here: the section is deleted and its memory freed at
// once.
void DestroyRecursiveLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  DeleteCriticalSection(&lock->section);
  ReleaseHeap(lock);
}

// The lock's own implementation: what the annotations describe, not checked by them.
void EnterLock(RecursiveLock* lock) VLM_NO_THREAD_SAFETY_ANALYSIS {
  if (lock != nullptr) EnterCriticalSection(&lock->section);
}

void LeaveLock(RecursiveLock* lock) VLM_NO_THREAD_SAFETY_ANALYSIS {
  if (lock != nullptr) LeaveCriticalSection(&lock->section);
}

}  // namespace platform

namespace platform {

uint32_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// An address of 0 lets the system choose the place; any other is a demand, and the call gives null
// if that range is taken. The pages start zeroed and writable, so they can be filled before
// ProtectImageMemory narrows the access.
void* ReserveImageMemory(uint32_t size, uintptr_t address) {
  if (size == 0) return nullptr;
  return VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Protection works on whole pages: every page holding a byte of the range changes, so sections
// with different access must not share one.
bool ProtectImageMemory(void* address, uint32_t size, PageAccess access) {
  DWORD protection = PAGE_READONLY;
  switch (access) {
    case PageAccess::kReadOnly: protection = PAGE_READONLY; break;
    case PageAccess::kReadWrite: protection = PAGE_READWRITE; break;
    case PageAccess::kReadExecute: protection = PAGE_EXECUTE_READ; break;
    case PageAccess::kReadWriteExecute: protection = PAGE_EXECUTE_READWRITE; break;
  }
  // VirtualProtect fails without a place for the old protection, though nothing here uses it.
  DWORD previous;
  if (!VirtualProtect(address, size, protection, &previous)) return false;
  // Code pages changed after they were written: make the processor see them.
  if (access == PageAccess::kReadExecute || access == PageAccess::kReadWriteExecute)
    FlushInstructionCache(GetCurrentProcess(), address, size);
  return true;
}

void ReleaseImageMemory(void* block, uint32_t size) {
  (void)size;
  // MEM_RELEASE demands a size of 0 and the base address VirtualAlloc returned; it frees the whole
  // reservation, never a part.
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

void* ProcessHeap() { return GetProcessHeap(); }

}  // namespace platform

namespace platform {

void* SystemGlobalFree(void* memory) { return GlobalFree(memory); }
void* SystemGlobalHandle(void* memory) { return GlobalHandle(memory); }
void* SystemGlobalLock(void* memory) { return GlobalLock(memory); }
void* SystemGlobalReAlloc(void* memory, uint32_t size, uint32_t flags) { return GlobalReAlloc(memory, size, flags); }
// Zero can mean either that the last lock was released or that the call failed; only GetLastError
// tells them apart.
int SystemGlobalUnlock(void* memory) { return GlobalUnlock(memory); }

void* HeapAllocate(void* heap, uint32_t flags, uint32_t size) { return HeapAlloc(heap, flags, size); }

bool HeapRelease(void* heap, uint32_t flags, void* block) { return HeapFree(heap, flags, block) != 0; }

void* HeapResize(void* heap, uint32_t flags, void* block, uint32_t size) {
  return HeapReAlloc(heap, flags, block, size);
}

uint32_t HeapBlockSize(void* heap, void* block) {
  const SIZE_T size = HeapSize(heap, 0, block);
  return size == static_cast<SIZE_T>(-1) ? 0 : static_cast<uint32_t>(size);
}

void* LoadSystemModule(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }

void* FindSystemFunction(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ReleaseSystemModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

// Takes no reference, unlike LoadSystemModule, so the result must not go to ReleaseSystemModule.
void* FindLoadedSystemModule(const char* name) { return reinterpret_cast<void*>(GetModuleHandleA(name)); }

}  // namespace platform

namespace platform {

bool AllocateThreadSlot(uint32_t* slot) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return false;
  *slot = index;
  return true;
}
void ReleaseThreadSlot(uint32_t slot) { TlsFree(slot); }
uintptr_t GetThreadSlot(uint32_t slot) { return reinterpret_cast<uintptr_t>(TlsGetValue(slot)); }
bool SetThreadSlot(uint32_t slot, uintptr_t value) { return TlsSetValue(slot, reinterpret_cast<void*>(value)) != 0; }

uintptr_t CurrentThreadIdentity() { return GetCurrentThreadId(); }

uint32_t ExchangeWord(volatile uint32_t* target, uint32_t value) {
  return static_cast<uint32_t>(InterlockedExchange(reinterpret_cast<volatile LONG*>(target), static_cast<LONG>(value)));
}
void RaiseCount(volatile uint32_t* counter) { __atomic_add_fetch(counter, 1u, __ATOMIC_SEQ_CST); }
void LowerCount(volatile uint32_t* counter) {
  uint32_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED);
  while (seen != 0 &&
         !__atomic_compare_exchange_n(counter, &seen, seen - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
}
uint32_t ReadCount(const volatile uint32_t* counter) { return __atomic_load_n(counter, __ATOMIC_ACQUIRE); }
void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }
uint32_t TickCount() { return GetTickCount(); }

void* OpenFileForReading(const char* path) {
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}
bool FileSize(void* file, uint32_t* size) {
  const DWORD end = SetFilePointer(file, 0, nullptr, FILE_END);
  if (end == INVALID_SET_FILE_POINTER) return false;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  *size = end;
  return true;
}
bool ReadFileBytes(void* file, void* buffer, uint32_t size, uint32_t* bytesRead) {
  DWORD done = 0;
  const BOOL ok = ReadFile(file, buffer, size, &done, nullptr);
  *bytesRead = done;
  return ok != 0;
}
void CloseFile(void* file) {
  if (file != nullptr) CloseHandle(file);
}

// A result of size or more means the name was cut: not obtained.
uint32_t ModuleFileName(void* module, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  if (length == 0 || length >= size) return 0;
  buffer[length] = '\0';
  return length;
}
// When the buffer is too small the system returns the size needed, terminator included. For a path
// of 19 characters, size 20 yields 19, while size 19 gets 20 back and yields 0.
uint32_t SystemDirectory(char* buffer, uint32_t size) {
  const UINT length = GetSystemDirectoryA(buffer, size);
  return length == 0 || length >= size ? 0 : length;
}
uint32_t WindowsDirectory(char* buffer, uint32_t size) {
  const UINT length = GetWindowsDirectoryA(buffer, size);
  return length == 0 || length >= size ? 0 : length;
}
// The count includes the terminator: "abc" gives 4, hence 3. An unset variable (0) and an empty
// one (1) both yield 0.
uint32_t EnvironmentVariableLength(const char* name) {
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  return needed <= 1 ? 0 : needed - 1;
}
// The buffer needs one byte more than EnvironmentVariableLength reports. If the value has grown
// since, the result is 0.
uint32_t ReadEnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  const DWORD length = GetEnvironmentVariableA(name, buffer, size);
  return length == 0 || length >= size ? 0 : length;
}

bool FindModuleResource(void* module, const char* type, const char* name, ModuleResource* resource) {
  HRSRC found = FindResourceA(static_cast<HMODULE>(module), name, type);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(static_cast<HMODULE>(module), found);
  if (loaded == nullptr) return false;
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) {
    FreeResource(loaded);
    return false;
  }
  resource->Bytes = bytes;
  resource->Size = SizeofResource(static_cast<HMODULE>(module), found);
  resource->Handle = loaded;
  return true;
}
void ReleaseModuleResource(ModuleResource* resource) {
  if (resource->Handle != nullptr) FreeResource(resource->Handle);
  resource->Handle = nullptr;
}

}  // namespace platform
