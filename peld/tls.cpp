// Thread-local storage for mapped modules over the library's own TLS index.
#include "peld/tls.h"

#include <atomic>
#include <cstring>

#include "peld/instance.h"
#include "peld/module_code.h"
#include "platform/lock_guard.h"
#include "platform/platform.h"
#include "support/trace.h"
#include "support/vlmmap.h"

namespace peld {
namespace {

// The callbacks' array is bounded: a table that runs on past this many is
// damaged, not long.
constexpr uint32_t kCallbackLimit = 256;
// A C runtime's TLS markers without any variable between them fit in this
// many bytes, all zero.
constexpr uint32_t kMarkerTemplateLimit = 4;

// The module whose blocks the library's TLS index leads to, and the number
// of the latest module to take it: a thread whose installed number differs
// gets a new block before it runs that module.
std::atomic<PeInstance*> gTlsOwner{nullptr};
std::atomic<uint32_t> gTlsGeneration{0};
// Every block the library put into a thread's element, keyed by its address,
// with the number of the module it was made for. A thread is ready for the
// module when its element holds a block of the module's number. Created with
// the first module that has thread-local data and kept for the process.
std::atomic<vlmmap*> gBlocks{nullptr};

vlmmap* Blocks() { return vlmmapCreateOnce(&gBlocks); }

uint32_t Key(const void* block) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)); }
void* AsValue(uint32_t generation) { return reinterpret_cast<void*>(static_cast<uintptr_t>(generation)); }

// Orders every use of the owner module's image and of a thread's element by
// the library: a load publishing the owner and placing blocks in other
// threads, an unload or failed load giving the index up, a new thread's
// attach copying the template, a thread's first call installing its block,
// an ending thread leaving the visits. Created once and kept for the
// process; taken after every registry lock, with nothing held inside it but
// the heap's and the block table's own locks. Without memory for it the null
// lock orders nothing, as before it existed.
std::atomic<platform::RecursiveLock*> gTlsLock{nullptr};

platform::RecursiveLock* TlsLock() {
  platform::RecursiveLock* lock = gTlsLock.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  platform::RecursiveLock* made = platform::CreateRecursiveLock();
  if (made == nullptr) return nullptr;
  if (!gTlsLock.compare_exchange_strong(lock, made)) {
    platform::DestroyRecursiveLock(made);
    return lock;
  }
  return made;
}

// Whether the element holds a block made for the module's number.
bool HoldsBlockOf(void** element, uint32_t generation) {
  vlmmap* blocks = gBlocks.load(std::memory_order_acquire);
  return element != nullptr && *element != nullptr && blocks != nullptr &&
         vlmmapFind(blocks, Key(*element), nullptr) == AsValue(generation);
}

// The record of a block an element holds leaves the table (the system frees
// it, or it is the system's own at an address one of ours had).
void ForgetBlock(void* block) {
  vlmmap* blocks = gBlocks.load(std::memory_order_acquire);
  if (block == nullptr || blocks == nullptr) return;
  void* generation = vlmmapFind(blocks, Key(block), nullptr);
  if (generation != nullptr) vlmmapRemove(blocks, Key(block), generation);
}

// A virtual address of the image as an RVA, or false when the count bytes
// there are not all in it.
bool ToRva(const uint8_t* base, const RvaView& image, uint32_t address, uint32_t count, uint32_t* rva) {
  *rva = address - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
  return image.Contains(*rva, count);
}

bool AllZero(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

LoadError CheckCallbacks(const uint8_t* base, const RvaView& image, uint32_t callbacks, uint32_t* callbacksRva) {
  *callbacksRva = 0;
  if (callbacks == 0) return kStepDone;
  if (!ToRva(base, image, callbacks, 4, callbacksRva)) return kInvalidImage;
  // Every callback must lie in the image before any is called.
  for (uint32_t i = 0;; ++i) {
    uint32_t callback;
    if (i == kCallbackLimit || !image.ReadDword(*callbacksRva + 4 * i, &callback)) return kInvalidImage;
    if (callback == 0) return kStepDone;
    uint32_t callbackRva;
    if (!ToRva(base, image, callback, 1, &callbackRva)) return kInvalidImage;
  }
}

// A new block for the module: its template, then zeros, from the process
// heap (the system frees what an element holds with it when the thread
// ends), recorded under the module's number. Null without memory.
uint8_t* MakeBlock(PeInstance* instance) {
  vlmmap* blocks = Blocks();
  if (blocks == nullptr) return nullptr;
  const uint32_t size = instance->TlsTemplateSize + instance->TlsZeroFill;
  void* heap = platform::ProcessHeap();
  auto* block = static_cast<uint8_t*>(platform::HeapAllocate(heap, 0, size == 0 ? 1 : size));
  if (block == nullptr) return nullptr;
  memcpy(block, ImageBaseOf(instance) + instance->TlsTemplate, instance->TlsTemplateSize);
  memset(block + instance->TlsTemplateSize, 0, instance->TlsZeroFill);
  if (!vlmmapInsert(blocks, Key(block), AsValue(instance->TlsGeneration))) {
    platform::HeapRelease(heap, 0, block);
    return nullptr;
  }
  return block;
}

// Gives back a block an element held: the system's own, or one of ours.
void ReleaseBlock(void* block) {
  if (block == nullptr) return;
  ForgetBlock(block);
  platform::HeapRelease(platform::ProcessHeap(), 0, block);
}

// Puts a block in place of what the element holds; returns the old one.
void* Swap(void** element, void* block) {
  void* previous = *element;
  *element = block;
  return previous;
}

// Under the TLS lock.
bool InstallBlock(PeInstance* instance) {
  void** element = platform::LibraryTlsElement();
  if (element == nullptr) return false;
  uint8_t* block = MakeBlock(instance);
  if (block == nullptr) return false;
  ReleaseBlock(Swap(element, block));
  return true;
}

// Every other thread gets its block while the module loads. Under the TLS
// lock.
void InstallInOtherThreads(PeInstance* instance) {
  const platform::OtherThreadTlsVisit visit = {
      [](void* context) -> void* { return MakeBlock(static_cast<PeInstance*>(context)); },
      [](void*, void** element, void* prepared) -> void* {
        return element == nullptr || prepared == nullptr ? prepared : Swap(element, prepared);
      },
      [](void*, void* placed) { ReleaseBlock(placed); },
      instance,
  };
  platform::VisitOtherThreadsTls(visit);
}

}  // namespace

LoadError StartModuleTls(PeInstance* instance, uint8_t* base, const RvaView& image, uint32_t rva, uint32_t size) {
  instance->TlsCallbacks = 0;
  instance->TlsGeneration = 0;
  if (rva == 0 || size == 0) return kStepDone;
  if (!image.Contains(rva, kTlsDirectorySize)) return kInvalidImage;
  const uint8_t* directory = image.At(rva);
  const uint32_t start = Dword(directory + kTlsStartOfRawData);
  const uint32_t end = Dword(directory + kTlsEndOfRawData);
  const uint32_t zeroFill = Dword(directory + kTlsSizeOfZeroFill);
  if (end < start || zeroFill > 0x1000000u || end - start > 0x1000000u) return kInvalidImage;
  uint32_t templateRva = 0, indexRva;
  if (end != start && !ToRva(base, image, start, end - start, &templateRva)) return kInvalidImage;
  if (!ToRva(base, image, Dword(directory + kTlsAddressOfIndex), 4, &indexRva)) return kInvalidImage;
  const LoadError callbacks =
      CheckCallbacks(base, image, Dword(directory + kTlsAddressOfCallBacks), &instance->TlsCallbacks);
  if (callbacks != kStepDone) return callbacks;

  uint32_t index = 0;
  const bool hasArray = platform::LibraryTlsIndex(&index);
  const bool markersOnly =
      zeroFill == 0 && end - start <= kMarkerTemplateLimit && AllZero(image.At(templateRva), end - start);
  if (markersOnly) {
    // The library's own block holds the same zero bytes.
    if (hasArray) StoreDword(base + indexRva, index);
    return kStepDone;
  }
  if (!hasArray) {
    TraceMessage("PELD: peLoadLibrary: thread-local data is not supported here");
    return kInvalidImage;
  }
  // The template is in place before the owner is published, and both under
  // the lock that a new thread's attach takes to read them.
  platform::RecursiveLock* lock = TlsLock();
  platform::EnterLock(lock);
  if (gTlsOwner.load() != nullptr) {
    platform::LeaveLock(lock);
    TraceMessage("PELD: peLoadLibrary: thread-local data: another loaded module holds the TLS index");
    return kInvalidImage;
  }
  instance->TlsTemplate = templateRva;
  instance->TlsTemplateSize = end - start;
  instance->TlsZeroFill = zeroFill;
  instance->TlsGeneration = gTlsGeneration.fetch_add(1) + 1;
  StoreDword(base + indexRva, index);
  gTlsOwner.store(instance);
  if (!InstallBlock(instance)) {
    StopModuleTls(instance);
    platform::LeaveLock(lock);
    return kNoMemory;
  }
  // A thread that cannot get a block now gets one at its first call.
  InstallInOtherThreads(instance);
  platform::LeaveLock(lock);
  return kStepDone;
}

bool NotifyModuleTls(PeInstance* instance, uint32_t reason, const char* caller) {
  if (instance->TlsCallbacks == 0) return true;
  uint8_t* base = ImageBaseOf(instance);
  for (uint32_t at = instance->TlsCallbacks;; at += 4) {
    const uint32_t callback = Dword(base + at);
    if (callback == 0) return true;
    int ignored;
    if (!CallModuleCode(caller, "a TLS callback", callback, base, reason, &ignored)) return false;
  }
}

void StopModuleTls(PeInstance* instance) {
  if (instance->TlsGeneration == 0) return;
  platform::LockGuard hold(TlsLock());
  PeInstance* owner = instance;
  gTlsOwner.compare_exchange_strong(owner, nullptr);
  instance->TlsGeneration = 0;
}

}  // namespace peld

int pePrepareThread(PeInstance* instance) {
  if (instance == nullptr || instance->TlsGeneration == 0) return 1;
  // The thread's own element, read by the thread: ready without a lock.
  if (peld::HoldsBlockOf(platform::LibraryTlsElement(), instance->TlsGeneration)) return 1;
  platform::LockGuard hold(peld::TlsLock());
  const int ready =
      peld::HoldsBlockOf(platform::LibraryTlsElement(), instance->TlsGeneration) || peld::InstallBlock(instance);
  return ready ? 1 : 0;
}

void peThreadAttached() {
  void** element = platform::LibraryTlsElement();
  if (element == nullptr) return;
  platform::LockGuard hold(peld::TlsLock());
  // The system has just given this thread its block: a record at that
  // address is of a block freed with an earlier thread.
  peld::ForgetBlock(*element);
  PeInstance* owner = peld::gTlsOwner.load();
  if (owner != nullptr) pePrepareThread(owner);
}

void peThreadDetached() {
  void** element = platform::LibraryTlsElement();
  if (element == nullptr) return;
  platform::LockGuard hold(peld::TlsLock());
  // From here the system frees the thread's blocks and its array: the loads'
  // visits leave the thread alone, and its block's address, which may come
  // back for another block, leaves the record.
  platform::EndThreadTlsVisits();
  peld::ForgetBlock(*element);
}

uint32_t peTlsBlockRecords() {
  vlmmap* blocks = peld::gBlocks.load(std::memory_order_acquire);
  return blocks == nullptr ? 0 : blocks->len;
}
