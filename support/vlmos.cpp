#include "support/vlmos.h"

#include <atomic>

#include "platform/platform.h"

namespace {
std::atomic<const VlmosObserver*> gObserver{nullptr};

const VlmosObserver* Observer() { return gObserver.load(std::memory_order_acquire); }

bool Permitted(const VlmosObserver* observer, uint32_t size) {
  return observer == nullptr || observer->BeforeAllocate == nullptr ||
         observer->BeforeAllocate(observer->Context, size);
}

// Tells the observer that a block became live (+1) or was given back (-1).
void Counted(const VlmosObserver* observer, const void* block, int32_t change) {
  if (observer != nullptr && observer->LiveBlocksChanged != nullptr && block != nullptr)
    observer->LiveBlocksChanged(observer->Context, change);
}
}  // namespace

void vlmosSetObserver(const VlmosObserver* observer) { gObserver.store(observer, std::memory_order_release); }

extern "C" {

void* VLMCDECL VLM_CALLED_BY_MODULES vlmosMalloc(uint32_t size) {
  const VlmosObserver* observer = Observer();
  if (!Permitted(observer, size)) return nullptr;
  void* block = platform::AllocateHeap(size, false);
  Counted(observer, block, 1);
  return block;
}

void* VLMCDECL VLM_CALLED_BY_MODULES vlmosCalloc(uint32_t count, uint32_t size) {
  // Refuses a product that would wrap in 32 bits: 65536 * 65536 would otherwise become 0.
  if (size != 0 && count > UINT32_MAX / size) return nullptr;
  const VlmosObserver* observer = Observer();
  if (!Permitted(observer, count * size)) return nullptr;
  void* block = platform::AllocateHeap(count * size, true);
  Counted(observer, block, 1);
  return block;
}

void* VLMCDECL VLM_CALLED_BY_MODULES vlmosRealloc(void* block, uint32_t size) {
  if (block == nullptr) return vlmosMalloc(size);
  if (size == 0) {
    vlmosFree(block);
    return nullptr;
  }
  // A refusal returns before the heap is touched, so the old block stays valid and still belongs
  // to the caller. Resizing leaves the live count alone.
  if (!Permitted(Observer(), size)) return nullptr;
  return platform::ReallocateHeap(block, size);
}

void VLMCDECL VLM_CALLED_BY_MODULES vlmosFree(void* block) {
  platform::ReleaseHeap(block);
  Counted(Observer(), block, -1);
}

}  // extern "C"
