// vlmmap: the library's keyed table. It maps a 32-bit key to a non-null
// pointer and allows several entries per key, even identical (key, value)
// pairs. The module registry keeps its thread, module and hold tables in it.
//
// Layout: open addressing with double hashing over a prime-sized slot table
// whose slots hold indexes into the parallel entry arrays `keys` and `values`.
// Free entry places are chained through `keys`; the entry arrays grow by
// `grow` places when no place is free, and the slot table is then rebuilt at
// mapprimes[bitlength(size)] slots.
//
// Invariants (hold whenever the map's lock is free):
//  - len <= size, and len == size exactly when freelist == -1.
//  - The free list starts at freelist, continues through keys[e] and ends at
//    a place whose key field is 0xFFFFFFFF; it holds the size - len places
//    not in use, each once.
//  - Every place in use is referenced by exactly one slot; every other slot
//    is -1 (empty since the last rebuild) or -2 (deleted).
//  - nslots == mapprimes[bitlength(size)] > size, so an insertion always finds
//    a negative slot, and probe sequences are full cycles (nslots is prime).
//  - Every value in use is non-null: lookups return null to mean "none".
//  - size <= vlmmap_detail::kMaxSize, so every byte count fits in 32 bits.
// The map never owns what a value points to.
//
// Locking: every public operation takes the map's own recursive lock for its
// whole duration (vlmmapFirst and vlmmapDestroy re-enter it). A walk made of
// several calls is not atomic: callers that need a stable walk hold their own
// lock around it. A map whose lock is null reports failure or "none" from
// every operation without touching the map.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// The keyed table keeps the lower-case names of its design.
// NOLINTBEGIN(readability-identifier-naming)

struct vlmmap {
  uint32_t* keys;    // key of a place in use; next free place of a free one
  void** values;     // value of a place in use
  uint32_t size;     // entry places allocated
  uint32_t len;      // entry places in use
  int32_t* slots;    // -1 empty, -2 deleted, else an entry place
  uint32_t nslots;   // slots allocated; a value of mapprimes
  int32_t freelist;  // first free entry place, -1 when none
  uint32_t grow;     // entry places added by each growth; at least 1
  platform::RecursiveLock* lock;
};

// A new map of `step` places that grows by `step` (1 when step < 1); null
// when memory or the lock cannot be had, or the step exceeds kMaxSize.
vlmmap* vlmmapCreate(int32_t step);
// Removes every entry and frees the map; accepts null. No other thread may
// use the map during or after the call.
void vlmmapDestroy(vlmmap* map);
// The map in *slot, created there (step 16) by the first caller of any
// thread and kept for the process; null without memory.
vlmmap* vlmmapCreateOnce(std::atomic<vlmmap*>* slot);

// Adds an entry without looking for an existing one: 1 added, 0 failed (no
// memory, map at its size limit, no lock, or a null value).
int vlmmapInsert(vlmmap* map, uint32_t key, void* value);
// Removes one entry with this key and value: 1 removed, 0 none. With
// identical pairs it takes the first on the key's probe sequence.
int vlmmapRemove(vlmmap* map, uint32_t key, void* value);

// A position is a slot index; -1 means none. A position stays meaningful
// across removals; after an insertion that grew the map it may skip or repeat
// entries.
//
// First entry of the key on its probe sequence, or null; *outPosition (may be
// null) receives its slot or -1.
void* vlmmapFind(vlmmap* map, uint32_t key, int32_t* outPosition);
// Next entry of the key after *position on its probe sequence, or null;
// *position receives its slot or -1. A position outside the slot table gives
// null and is left unchanged.
void* vlmmapFindNext(vlmmap* map, uint32_t key, int32_t* position);
// Entry in the lowest-numbered occupied slot, or null; on success writes its
// key and slot (outPosition may be null). An empty map writes neither.
void* vlmmapFirst(vlmmap* map, uint32_t* outKey, int32_t* outPosition);
// Entry in the lowest-numbered occupied slot after *position, or null; on
// success writes its key and slot, otherwise leaves both unchanged. The entry
// just returned may be removed without disturbing the walk (a twin of an
// identical pair may be removed in its place; the walk then sees the pair once).
void* vlmmapNext(vlmmap* map, uint32_t* outKey, int32_t* position);

// Exposed for tests; the map itself is the only user.
namespace vlmmap_detail {
// Largest size a map may reach: 4 * kMaxSize bytes per entry array and
// 4 * mapprimes[bitlength(kMaxSize)] bytes of slots stay below 2^32.
constexpr uint32_t kMaxSize = 0x13B13B13;  // 330382099
constexpr int kMapPrimeCount = 30;
// Slot-table sizes, indexed by bitlength(size); each prime exceeds every size
// with that bit length.
extern const uint32_t mapprimes[kMapPrimeCount];
// Significant bits of n, with 0 counted as 1 bit.
uint32_t bitlength(uint32_t n);
}  // namespace vlmmap_detail
// NOLINTEND(readability-identifier-naming)
