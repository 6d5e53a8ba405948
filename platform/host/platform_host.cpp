// Host (Linux i386) side of the platform layer: the C heap and POSIX threads
// stand in for the Win32 process heap and critical sections, mmap and
// mprotect for virtual memory, and a fixed table of stand-in modules for the
// system loader.
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

// The C heap's realloc frees on size 0; the process heap keeps a block, so
// every request is for at least one byte.
static size_t AtLeastOne(uint32_t size) { return size == 0 ? 1 : size; }

void* AllocateHeap(uint32_t size, bool zeroFill) {
  return zeroFill ? calloc(1, AtLeastOne(size)) : malloc(AtLeastOne(size));
}

void* ReallocateHeap(void* block, uint32_t size) { return realloc(block, AtLeastOne(size)); }

void ReleaseHeap(void* block) { free(block); }

struct RecursiveLock {
  pthread_mutex_t mutex;
};

RecursiveLock* CreateRecursiveLock() {
  auto* lock = static_cast<RecursiveLock*>(AllocateHeap(sizeof(RecursiveLock), true));
  if (lock == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  bool ready = pthread_mutexattr_init(&attributes) == 0;
  ready = ready && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
          pthread_mutex_init(&lock->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!ready) {
    ReleaseHeap(lock);
    return nullptr;
  }
  return lock;
}

void DestroyRecursiveLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  pthread_mutex_destroy(&lock->mutex);
  ReleaseHeap(lock);
}

void EnterLock(RecursiveLock* lock) {
  if (lock != nullptr) pthread_mutex_lock(&lock->mutex);
}

void LeaveLock(RecursiveLock* lock) {
  if (lock != nullptr) pthread_mutex_unlock(&lock->mutex);
}

}  // namespace platform

namespace platform {

uint32_t PageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

void* ReserveImageMemory(uint32_t size) {
  if (size == 0) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

bool ProtectImageMemory(void* address, uint32_t size, PageAccess access) {
  int protection = PROT_READ;
  switch (access) {
    case PageAccess::kReadOnly: protection = PROT_READ; break;
    case PageAccess::kReadWrite: protection = PROT_READ | PROT_WRITE; break;
    case PageAccess::kReadExecute: protection = PROT_READ | PROT_EXEC; break;
    case PageAccess::kReadWriteExecute: protection = PROT_READ | PROT_WRITE | PROT_EXEC; break;
  }
  return mprotect(address, size, protection) == 0;
}

void ReleaseImageMemory(void* block, uint32_t size) {
  if (block != nullptr) munmap(block, size);
}

// The host has one heap, the C heap; its handle is the address of this byte.
namespace {
char gProcessHeap;
constexpr uint32_t kZeroMemory = 0x8;
}  // namespace

void* ProcessHeap() { return &gProcessHeap; }

void* HeapAllocate(void* heap, uint32_t flags, uint32_t size) {
  if (heap != &gProcessHeap) return nullptr;
  return AllocateHeap(size, (flags & kZeroMemory) != 0);
}

bool HeapRelease(void* heap, uint32_t flags, void* block) {
  if (heap != &gProcessHeap) return false;
  free(block);
  return true;
}

void* HeapResize(void* heap, uint32_t flags, void* block, uint32_t size) {
  if (heap != &gProcessHeap || block == nullptr) return nullptr;
  const size_t before = malloc_usable_size(block);
  auto* resized = static_cast<unsigned char*>(realloc(block, AtLeastOne(size)));
  if (resized != nullptr && (flags & kZeroMemory) != 0 && size > before)
    memset(resized + before, 0, size - before);
  return resized;
}

// The system loader. A Linux process has no Windows modules, so the host
// serves a fixed set of stand-ins: "KERNEL32.DLL" (always loaded, like the
// real one) with GetTickCount, and "msvcrt.dll" (loaded on demand, counted)
// with a few string and memory functions. Names compare without regard to
// ASCII case, and a name without a dot gets ".dll" appended, as the system
// loader does. Everything else fails to load. The stand-ins realign the stack:
// Windows code keeps it 4-byte aligned, the host's code may expect 16.
namespace {

#define HOST_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#define HOST_CDECL __attribute__((cdecl, force_align_arg_pointer))

uint32_t HOST_STDCALL StandInGetTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000u + now.tv_nsec / 1000000);
}
size_t HOST_CDECL StandInStrlen(const char* text) { return strlen(text); }
void* HOST_CDECL StandInMemset(void* target, int value, size_t count) { return memset(target, value, count); }
void* HOST_CDECL StandInMemcpy(void* target, const void* source, size_t count) {
  return memcpy(target, source, count);
}
int HOST_CDECL StandInMemcmp(const void* a, const void* b, size_t count) { return memcmp(a, b, count); }

struct StandInFunction {
  const char* name;
  void* address;
};
struct StandInModule {
  const char* name;
  bool permanent;
  const StandInFunction* functions;
  size_t count;
  std::atomic<uint32_t> loads;
};

const StandInFunction kKernelFunctions[] = {
    {"GetTickCount", reinterpret_cast<void*>(&StandInGetTickCount)},
};
const StandInFunction kCrtFunctions[] = {
    {"strlen", reinterpret_cast<void*>(&StandInStrlen)},
    {"memset", reinterpret_cast<void*>(&StandInMemset)},
    {"memcpy", reinterpret_cast<void*>(&StandInMemcpy)},
    {"memcmp", reinterpret_cast<void*>(&StandInMemcmp)},
};
StandInModule gStandIns[] = {
    {"kernel32.dll", true, kKernelFunctions, sizeof kKernelFunctions / sizeof kKernelFunctions[0], {0}},
    {"msvcrt.dll", false, kCrtFunctions, sizeof kCrtFunctions / sizeof kCrtFunctions[0], {0}},
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameModuleName(const char* given, const char* known) {
  if (given == nullptr) return false;
  bool dotted = false;
  size_t i = 0;
  for (; given[i] != '\0'; ++i) {
    if (given[i] == '.') dotted = true;
    if (LowerAscii(given[i]) != known[i]) return false;
  }
  if (known[i] == '\0') return true;
  return !dotted && strcmp(known + i, ".dll") == 0;
}

StandInModule* FindStandIn(const char* name) {
  for (StandInModule& module : gStandIns)
    if (SameModuleName(name, module.name)) return &module;
  return nullptr;
}

StandInModule* AsStandIn(void* handle) {
  for (StandInModule& module : gStandIns)
    if (handle == &module) return &module;
  return nullptr;
}

}  // namespace

void* LoadSystemModule(const char* name) {
  StandInModule* module = FindStandIn(name);
  if (module != nullptr) module->loads.fetch_add(1, std::memory_order_relaxed);
  return module;
}

void* FindSystemFunction(void* handle, const char* name) {
  StandInModule* module = AsStandIn(handle);
  if (module == nullptr || name == nullptr) return nullptr;
  // Ordinal lookups (values below 65536) find nothing among the stand-ins.
  if (reinterpret_cast<uintptr_t>(name) < 65536) return nullptr;
  for (size_t i = 0; i < module->count; ++i)
    if (strcmp(module->functions[i].name, name) == 0) return module->functions[i].address;
  return nullptr;
}

void ReleaseSystemModule(void* handle) {
  StandInModule* module = AsStandIn(handle);
  if (module == nullptr) return;
  uint32_t loads = module->loads.load(std::memory_order_relaxed);
  while (loads > 0 && !module->loads.compare_exchange_weak(loads, loads - 1, std::memory_order_relaxed)) {
  }
}

void* FindLoadedSystemModule(const char* name) {
  StandInModule* module = FindStandIn(name);
  if (module == nullptr) return nullptr;
  return module->permanent || module->loads.load(std::memory_order_relaxed) > 0 ? module : nullptr;
}

}  // namespace platform
