// Global memory for in-memory modules. The blocks the replacements made are
// kept in one table, so that a handle from anywhere else is told apart and
// passed on rather than taken for a heap block.
#include "modules/global_memory.h"

#include <atomic>
#include <cstring>

#include "modules/import_redirect.h"
#include "platform/platform.h"
#include "support/vlmmap.h"

namespace modules {

namespace {

constexpr uint32_t kHeapZeroMemory = 0x8;
constexpr uint32_t kGlobalZeroInit = 0x40;

std::atomic<vlmmap*> gBlocks{nullptr};

// The table of blocks made here, created on first use and kept for the
// process (blocks may outlive any start-up of the library); null without memory.
vlmmap* Blocks() { return vlmmapCreateOnce(&gBlocks); }

uint32_t Key(const void* memory) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory)); }

bool MadeHere(void* memory) {
  vlmmap* blocks = gBlocks.load(std::memory_order_acquire);
  return memory != nullptr && blocks != nullptr && vlmmapFind(blocks, Key(memory), nullptr) == memory;
}

}  // namespace

void* REPLACEMENT RedirectGlobalAlloc(uint32_t flags, uint32_t size) {
  vlmmap* blocks = Blocks();
  if (blocks == nullptr) return nullptr;
  void* heap = platform::ProcessHeap();
  void* memory = platform::HeapAllocate(heap, (flags & kGlobalZeroInit) ? kHeapZeroMemory : 0, size);
  if (memory != nullptr && !vlmmapInsert(blocks, Key(memory), memory)) {
    platform::HeapRelease(heap, 0, memory);
    return nullptr;
  }
  return memory;
}

void* REPLACEMENT RedirectGlobalFree(void* memory) {
  if (!MadeHere(memory)) return platform::SystemGlobalFree(memory);
  vlmmapRemove(gBlocks.load(), Key(memory), memory);
  if (platform::HeapRelease(platform::ProcessHeap(), 0, memory)) return nullptr;
  vlmmapInsert(gBlocks.load(), Key(memory), memory);
  return memory;
}

void* REPLACEMENT RedirectGlobalHandle(void* memory) {
  return MadeHere(memory) ? memory : platform::SystemGlobalHandle(memory);
}

void* REPLACEMENT RedirectGlobalLock(void* memory) {
  return MadeHere(memory) ? memory : platform::SystemGlobalLock(memory);
}

// A block that must move is copied into a new one that is in the table
// before the old one leaves it: a failure at any step leaves the original
// block valid and tracked, as the system's function does.
void* REPLACEMENT RedirectGlobalReAlloc(void* memory, uint32_t size, uint32_t flags) {
  if (!MadeHere(memory)) return platform::SystemGlobalReAlloc(memory, size, flags);
  vlmmap* blocks = gBlocks.load();
  void* heap = platform::ProcessHeap();
  void* resized = platform::HeapResize(heap, platform::kHeapInPlaceOnly, memory, size);
  if (resized != nullptr) return resized;
  void* moved = platform::HeapAllocate(heap, 0, size);
  if (moved == nullptr) return nullptr;
  if (!vlmmapInsert(blocks, Key(moved), moved)) {
    platform::HeapRelease(heap, 0, moved);
    return nullptr;
  }
  const uint32_t kept = platform::HeapBlockSize(heap, memory);
  memcpy(moved, memory, kept < size ? kept : size);
  vlmmapRemove(blocks, Key(memory), memory);
  platform::HeapRelease(heap, 0, memory);
  return moved;
}

int REPLACEMENT RedirectGlobalUnlock(void* memory) {
  return MadeHere(memory) ? 0 : platform::SystemGlobalUnlock(memory);
}

}  // namespace modules
