#include "support/vlmos.h"

#include <atomic>

#include "platform/platform.h"

namespace {
std::atomic<const VlmosObserver*> gObserver{nullptr};

bool Permitted(uint32_t size) {
  const VlmosObserver* observer = gObserver.load(std::memory_order_acquire);
  return observer == nullptr || observer->beforeAllocate(observer->context, size);
}
}  // namespace

void vlmosSetObserver(const VlmosObserver* observer) {
  gObserver.store(observer, std::memory_order_release);
}

extern "C" {

void* VLMCDECL vlmosMalloc(uint32_t size) {
  if (!Permitted(size)) return nullptr;
  return platform::AllocateHeap(size, false);
}

void* VLMCDECL vlmosCalloc(uint32_t count, uint32_t size) {
  if (size != 0 && count > UINT32_MAX / size) return nullptr;
  if (!Permitted(count * size)) return nullptr;
  return platform::AllocateHeap(count * size, true);
}

void* VLMCDECL vlmosRealloc(void* block, uint32_t size) {
  if (block == nullptr) return vlmosMalloc(size);
  if (size == 0) {
    vlmosFree(block);
    return nullptr;
  }
  if (!Permitted(size)) return nullptr;
  return platform::ReallocateHeap(block, size);
}

void VLMCDECL vlmosFree(void* block) { platform::ReleaseHeap(block); }

}  // extern "C"
