// vlmos: the library's heap layer. Every allocation of the library, and of the
// opcode modules through the services table, comes from the one process heap
// through these functions, so either side may free what the other allocated.
// They leave the removal of their arguments to the caller (cdecl): modules call
// them through the services table.
#pragma once

#include <cstdint>

#include "zuzu20.h"

extern "C" {
// A block from the process heap; null on failure.
void* VLMCDECL vlmosMalloc(uint32_t size);
// A block of count * size zero bytes; null on failure or when the product
// does not fit in 32 bits.
void* VLMCDECL vlmosCalloc(uint32_t count, uint32_t size);
// Null block: as vlmosMalloc. Size 0: as vlmosFree, result null. Otherwise
// resizes, possibly moving; null on failure with the old block intact.
void* VLMCDECL vlmosRealloc(void* block, uint32_t size);
// Gives a block back; null is ignored.
void VLMCDECL vlmosFree(void* block);
}

// Test seam: an observer sees every allocation request and may refuse it, so
// tests can count allocations (the query must make none) and exercise the
// out-of-memory paths, and may follow the number of live blocks, so tests can
// see a block that is never given back. Production code never installs one.
struct VlmosObserver {
  // Called before each allocation or resize of `size` bytes; return false to
  // make it fail. Null: every request goes ahead.
  bool (*BeforeAllocate)(void* context, uint32_t size);
  void* Context;
  // Called with +1 after a new block is handed out (vlmosMalloc, vlmosCalloc,
  // vlmosRealloc of null) and with -1 after a block is given back (vlmosFree
  // of a block, vlmosRealloc to size 0). A resize, moved or not, keeps the
  // count. Null: not called.
  void (*LiveBlocksChanged)(void* context, int32_t change) = nullptr;
};
void vlmosSetObserver(const VlmosObserver* observer);
