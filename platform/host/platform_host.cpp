// Host (Linux) side of the platform layer, the process's services: the C
// heap and a futex lock stand in for the Win32 process heap and critical
// sections, mmap and mprotect for virtual memory. The system loader's
// stand-ins (system_modules.cpp) and the library's process notifications
// (library_attach.cpp) are apart, in the 32-bit builds only.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Race checking under valgrind's DRD (scripts/race-check): DRD sees pthread
// locks but not atomic instructions, so the primitives built on those say
// what ordering they give. Without VLM_RACE_ANNOTATIONS they compile to nothing.
#if defined(VLM_RACE_ANNOTATIONS)
#include <valgrind/drd.h>
#else
#define ANNOTATE_HAPPENS_BEFORE(address) ((void)(address))
#define ANNOTATE_HAPPENS_AFTER(address) ((void)(address))
#define DRD_IGNORE_VAR(variable) ((void)(variable))
#define DRD_STOP_IGNORING_VAR(variable) ((void)(variable))
#endif

namespace platform {

// The C heap's realloc frees on size 0; the process heap keeps a block, so
// every request is for at least one byte.
static size_t AtLeastOne(uint32_t size) { return size == 0 ? 1 : size; }

void* AllocateHeap(uint32_t size, bool zeroFill) {
  return zeroFill ? calloc(1, AtLeastOne(size)) : malloc(AtLeastOne(size));
}

void* ReallocateHeap(void* block, uint32_t size) { return realloc(block, AtLeastOne(size)); }

void ReleaseHeap(void* block) { free(block); }

// A futex word with the holder's identity beside it, as a critical section
// keeps them: entering again costs no locked instruction, and the first
// entry and the last leave one each, with a system call only when another
// thread waits. A pthread recursive mutex makes the same locked instructions
// with two and a half times the instructions around them.
struct RecursiveLock {
  uint32_t State;    // 0 free, 1 held, 2 held with waiters; locked instructions only
  uintptr_t Holder;  // the holding thread's identity, 0 when free
  uint32_t Depth;    // entries of the holder; only the holder touches it
};

namespace {
uintptr_t ThreadIdentity() { return static_cast<uintptr_t>(pthread_self()); }
long Futex(uint32_t* word, int operation, uint32_t value) {
  return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}
}  // namespace

RecursiveLock* CreateRecursiveLock() {
  auto* lock = static_cast<RecursiveLock*>(AllocateHeap(sizeof(RecursiveLock), true));
  // DRD is told not to report the lock's own words: state changes by locked
  // instructions only, which DRD sees as plain loads, and other threads read
  // holder only to find it is not theirs, which no other thread can change.
  if (lock != nullptr) {
    DRD_IGNORE_VAR(lock->State);
    DRD_IGNORE_VAR(lock->Holder);
  }
  return lock;
}

void DestroyRecursiveLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  DRD_STOP_IGNORING_VAR(lock->Holder);
  DRD_STOP_IGNORING_VAR(lock->State);
  ReleaseHeap(lock);
}

// DRD does not see the futex word's instructions: the annotations on the
// lock give it the order a mutex gives, every leave before the next entry.
// The lock's own implementation: what the annotations describe, not checked by them.
void EnterLock(RecursiveLock* lock) VLM_NO_THREAD_SAFETY_ANALYSIS {
  if (lock == nullptr) return;
  const uintptr_t self = ThreadIdentity();
  if (__atomic_load_n(&lock->Holder, __ATOMIC_RELAXED) == self) {
    ++lock->Depth;
    return;
  }
  uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(&lock->State, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    while (__atomic_exchange_n(&lock->State, 2u, __ATOMIC_ACQUIRE) != 0) Futex(&lock->State, FUTEX_WAIT_PRIVATE, 2);
  }
  ANNOTATE_HAPPENS_AFTER(lock);
  __atomic_store_n(&lock->Holder, self, __ATOMIC_RELAXED);
  lock->Depth = 1;
}

void LeaveLock(RecursiveLock* lock) VLM_NO_THREAD_SAFETY_ANALYSIS {
  if (lock == nullptr || --lock->Depth > 0) return;
  __atomic_store_n(&lock->Holder, uintptr_t{0}, __ATOMIC_RELAXED);
  ANNOTATE_HAPPENS_BEFORE(lock);
  if (__atomic_exchange_n(&lock->State, 0u, __ATOMIC_RELEASE) == 2) Futex(&lock->State, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace platform

namespace platform {

uint32_t PageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

void* ReserveImageMemory(uint32_t size, uintptr_t address) {
  if (size == 0) return nullptr;
  void* wanted = reinterpret_cast<void*>(address);
  const int fixed = address != 0 ? MAP_FIXED_NOREPLACE : 0;
  void* block = mmap(wanted, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | fixed, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // A kernel that does not know the flag treats the address as a hint.
  if (address != 0 && block != wanted) {
    munmap(block, size);
    return nullptr;
  }
  return block;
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

bool LibraryTlsIndex(uint32_t*) { return false; }
void** LibraryTlsElement() { return nullptr; }
void VisitOtherThreadsTls(const OtherThreadTlsVisit&) {}
void EndThreadTlsVisits() {}

void* SystemGlobalFree(void* memory) { return memory; }
void* SystemGlobalHandle(void*) { return nullptr; }
void* SystemGlobalLock(void*) { return nullptr; }
void* SystemGlobalReAlloc(void*, uint32_t, uint32_t) { return nullptr; }
int SystemGlobalUnlock(void*) { return 0; }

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
  // The C heap cannot be asked to stay in place; a block that has room does.
  if ((flags & kHeapInPlaceOnly) != 0) return before >= AtLeastOne(size) ? block : nullptr;
  auto* resized = static_cast<unsigned char*>(realloc(block, AtLeastOne(size)));
  if (resized != nullptr && (flags & kZeroMemory) != 0 && size > before) memset(resized + before, 0, size - before);
  return resized;
}

uint32_t HeapBlockSize(void* heap, void* block) {
  if (heap != &gProcessHeap || block == nullptr) return 0;
  return static_cast<uint32_t>(malloc_usable_size(block));
}

}  // namespace platform

namespace platform {

bool AllocateThreadSlot(uint32_t* slot) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return false;
  *slot = static_cast<uint32_t>(key);
  return true;
}
void ReleaseThreadSlot(uint32_t slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }
uintptr_t GetThreadSlot(uint32_t slot) {
  return reinterpret_cast<uintptr_t>(pthread_getspecific(static_cast<pthread_key_t>(slot)));
}
bool SetThreadSlot(uint32_t slot, uintptr_t value) {
  return pthread_setspecific(static_cast<pthread_key_t>(slot), reinterpret_cast<void*>(value)) == 0;
}

uintptr_t CurrentThreadIdentity() { return static_cast<uintptr_t>(pthread_self()); }

// A full barrier: what a thread did before an exchange on a word happens
// before what another thread does after a later exchange on the same word
// (LibSpinLock is built on this).
uint32_t ExchangeWord(volatile uint32_t* target, uint32_t value) {
  ANNOTATE_HAPPENS_BEFORE(target);
  const uint32_t old = __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
  ANNOTATE_HAPPENS_AFTER(target);
  return old;
}
// DRD does not see the locked instructions of the steps at all; the
// annotations give it the order that the barriers give.
void RaiseCount(volatile uint32_t* counter) {
  ANNOTATE_HAPPENS_BEFORE(counter);
  __atomic_add_fetch(counter, 1u, __ATOMIC_SEQ_CST);
}
void LowerCount(volatile uint32_t* counter) {
  ANNOTATE_HAPPENS_BEFORE(counter);
  uint32_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED);
  while (seen != 0 &&
         !__atomic_compare_exchange_n(counter, &seen, seen - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
}
uint32_t ReadCount(const volatile uint32_t* counter) {
  const uint32_t value = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
  ANNOTATE_HAPPENS_AFTER(counter);
  return value;
}
void SleepMilliseconds(uint32_t milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&delay, nullptr);
}
// The coarse clock, which steps once a kernel tick (4 ms is usual): a read
// costs about a quarter of the precise clock's, and a millisecond tick count
// needs no finer steps (GetTickCount itself steps by 10 to 16 ms).
uint32_t TickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000u + now.tv_nsec / 1000000);
}

// Files: the descriptor plus 1 is the handle, so that descriptor 0 is not null.
namespace {
constexpr uint32_t kHostPathMax = 4096;

// Copies a Windows-style path with '/' for '\\'; false when it does not fit.
bool HostPath(const char* path, char* out) {
  uint32_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= kHostPathMax) return false;
    out[i] = path[i] == '\\' ? '/' : path[i];
  }
  out[i] = '\0';
  return true;
}
int Descriptor(void* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1; }

// Copies text with '\\' for '/' and a NUL: its length, 0 when it does not fit.
uint32_t WindowsStyle(const char* text, char* buffer, uint32_t size) {
  const size_t length = strlen(text);
  if (length == 0 || length >= size) return 0;
  for (size_t i = 0; i < length; ++i) buffer[i] = text[i] == '/' ? '\\' : text[i];
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

uint32_t DirectoryFromVariable(const char* name, char* buffer, uint32_t size) {
  const char* value = getenv(name);
  return value == nullptr ? 0 : WindowsStyle(value, buffer, size);
}
}  // namespace

void* OpenFileForReading(const char* path) {
  char hostPath[kHostPathMax];
  if (path == nullptr || !HostPath(path, hostPath)) return nullptr;
  const int descriptor = open(hostPath, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(descriptor) + 1);
}
bool FileSize(void* file, uint32_t* size) {
  const off_t end = lseek(Descriptor(file), 0, SEEK_END);
  if (end < 0) return false;
  if (lseek(Descriptor(file), 0, SEEK_SET) != 0) return false;
  *size = static_cast<uint32_t>(end);
  return true;
}
bool ReadFileBytes(void* file, void* buffer, uint32_t size, uint32_t* bytesRead) {
  uint32_t done = 0;
  while (done < size) {
    const ssize_t got = read(Descriptor(file), static_cast<char*>(buffer) + done, size - done);
    if (got < 0) {
      *bytesRead = done;
      return false;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  *bytesRead = done;
  return true;
}
void CloseFile(void* file) {
  if (file != nullptr) close(Descriptor(file));
}

uint32_t ModuleFileName(void* module, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  char path[kHostPathMax];
  if (module == nullptr) {
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    return WindowsStyle(path, buffer, size);
  }
  Dl_info info;
  if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return 0;
  if (realpath(info.dli_fname, path) == nullptr) return 0;
  return WindowsStyle(path, buffer, size);
}
uint32_t SystemDirectory(char* buffer, uint32_t size) { return DirectoryFromVariable("VLM_SYSTEM_DIR", buffer, size); }
uint32_t WindowsDirectory(char* buffer, uint32_t size) {
  return DirectoryFromVariable("VLM_WINDOWS_DIR", buffer, size);
}
uint32_t EnvironmentVariableLength(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? 0 : static_cast<uint32_t>(strlen(value));
}
uint32_t ReadEnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  const char* value = getenv(name);
  if (value == nullptr) return 0;
  const size_t length = strlen(value);
  if (length == 0 || length >= size) return 0;
  memcpy(buffer, value, length + 1);
  return static_cast<uint32_t>(length);
}

bool FindModuleResource(void* module, const char* type, const char* name, ModuleResource* resource) {
  const auto* table = static_cast<const HostResourceModule*>(module);
  if (table == nullptr || table->Magic != kHostResourceMagic || name == nullptr || type == nullptr) return false;
  for (uint32_t i = 0; i < table->Count; ++i) {
    const HostResource& entry = table->Resources[i];
    if (strcasecmp(entry.Type, type) == 0 && strcasecmp(entry.Name, name) == 0) {
      resource->Bytes = entry.Bytes;
      resource->Size = entry.Size;
      resource->Handle = const_cast<HostResource*>(&entry);
      return true;
    }
  }
  return false;
}
void ReleaseModuleResource(ModuleResource* resource) { resource->Handle = nullptr; }

}  // namespace platform
