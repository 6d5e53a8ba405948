// The keyed table; its invariants and locking rules stand in vlmmap.h.
#include "support/vlmmap.h"

#include "platform/lock_guard.h"
#include "support/trace.h"
#include "support/vlmos.h"

// The keyed table keeps the lower-case names of its design.
// NOLINTBEGIN(readability-identifier-naming)

namespace vlmmap_detail {

const uint32_t mapprimes[kMapPrimeCount] = {
    103,     103,     103,     103,      103,      103,      103,      181,       349,       643,
    1291,    2593,    5233,    10273,    20509,    41143,    81931,    163861,    327739,    655561,
    1310809, 2621923, 5242969, 10485901, 20972269, 41943151, 83886139, 167772331, 335544709, 671088751,
};

uint32_t bitlength(uint32_t n) {
  uint32_t bits = 1;
  while (n >>= 1) ++bits;
  return bits;
}

}  // namespace vlmmap_detail

namespace {

using vlmmap_detail::bitlength;
using vlmmap_detail::kMaxSize;
using vlmmap_detail::mapprimes;

constexpr int32_t kEmptySlot = -1;
constexpr int32_t kDeletedSlot = -2;
constexpr uint32_t kEndOfFreeList = 0xFFFFFFFF;  // reads as -1 in freelist

// Entry arrays are sized in 32-bit byte counts; kMaxSize keeps them in range.
static_assert(uint64_t{kMaxSize} * sizeof(void*) <= UINT32_MAX, "entry arrays overflow");
static_assert(uint64_t{671088751} * sizeof(int32_t) <= UINT32_MAX,  // mapprimes[29]
              "slot table overflows");

// A key's probe sequence: from the home slot downward by a key-dependent
// step, wrapping. nslots is prime and 1 <= step <= nslots - 2, so the
// sequence meets every slot once before it returns home.
struct ProbeSequence {
  ProbeSequence(const vlmmap* map, uint32_t key)
      : home(key % map->nslots), step(key % (map->nslots - 2) + 1), nslots(map->nslots) {}
  uint32_t After(uint32_t position) const { return position >= step ? position - step : position + (nslots - step); }
  uint32_t home;
  uint32_t step;
  uint32_t nslots;
};

// Caller holds map->lock. Walks the key's sequence after `position` until an
// empty slot or the home slot; returns the first slot whose entry matches.
template <typename Matches>
int32_t ProbeAfter(const vlmmap* map, const ProbeSequence& sequence, uint32_t position, Matches matches) {
  for (uint32_t p = sequence.After(position); p != sequence.home; p = sequence.After(p)) {
    const int32_t entry = map->slots[p];
    if (entry == kEmptySlot) return -1;
    if (entry != kDeletedSlot && matches(static_cast<uint32_t>(entry))) {
      return static_cast<int32_t>(p);
    }
  }
  return -1;
}

// Caller holds map->lock. The first matching slot on the key's sequence,
// home slot included.
template <typename Matches>
int32_t ProbeFromHome(const vlmmap* map, uint32_t key, Matches matches) {
  const ProbeSequence sequence(map, key);
  const int32_t entry = map->slots[sequence.home];
  if (entry == kEmptySlot) return -1;
  if (entry != kDeletedSlot && matches(static_cast<uint32_t>(entry))) {
    return static_cast<int32_t>(sequence.home);
  }
  return ProbeAfter(map, sequence, sequence.home, matches);
}

// Caller holds map->lock for each of the four helpers below.
int32_t hashkey(const vlmmap* map, uint32_t key) {
  return ProbeFromHome(map, key, [&](uint32_t e) { return map->keys[e] == key; });
}

int32_t nexthashkey(const vlmmap* map, uint32_t key, uint32_t position) {
  return ProbeAfter(map, ProbeSequence(map, key), position, [&](uint32_t e) { return map->keys[e] == key; });
}

int32_t pairhashkey(const vlmmap* map, uint32_t key, void* value) {
  return ProbeFromHome(map, key, [&](uint32_t e) { return map->keys[e] == key && map->values[e] == value; });
}

// The slot an insertion of the key takes: the first empty or deleted slot on
// its sequence. nslots > size guarantees one exists.
int32_t emptyhashkey(const vlmmap* map, uint32_t key) {
  const ProbeSequence sequence(map, key);
  uint32_t p = sequence.home;
  do {
    if (map->slots[p] < 0) return static_cast<int32_t>(p);
    p = sequence.After(p);
  } while (p != sequence.home);
  TraceMessage("internal error:emptyhashkey:none empty");
  return -1;
}

// Caller holds map->lock. Adds `grow` free places to a full map and rebuilds
// the slot table, which also clears deleted slots. On failure the map keeps
// its contents, size and slot table (an entry array may already be larger).
int enlarge(vlmmap* map) {
  if (map->len != map->size) {
    TraceMessage("vlmmap:enlarge():internal error:map->len != map->size");
    return 0;
  }
  if (map->grow > kMaxSize || map->size > kMaxSize - map->grow) return 0;
  const uint32_t newSize = map->size + map->grow;

  auto* keys = static_cast<uint32_t*>(vlmosRealloc(map->keys, newSize * sizeof(uint32_t)));
  if (keys == nullptr) return 0;
  map->keys = keys;
  auto* values = static_cast<void**>(vlmosRealloc(map->values, newSize * sizeof(void*)));
  if (values == nullptr) return 0;
  map->values = values;

  const uint32_t newSlotCount = mapprimes[bitlength(newSize)];
  auto* newSlots = static_cast<int32_t*>(vlmosMalloc(newSlotCount * sizeof(int32_t)));
  if (newSlots == nullptr) return 0;
  int32_t* const oldSlots = map->slots;
  const uint32_t oldSize = map->size;
  const uint32_t oldSlotCount = map->nslots;
  map->slots = newSlots;
  map->size = newSize;
  map->nslots = newSlotCount;
  for (uint32_t p = 0; p < newSlotCount; ++p) newSlots[p] = kEmptySlot;

  // The map was full, so places 0 to len - 1 are exactly the entries.
  for (uint32_t e = 0; e < map->len; ++e) {
    const int32_t slot = emptyhashkey(map, keys[e]);
    if (slot < 0) {
      vlmosFree(newSlots);
      map->slots = oldSlots;
      map->size = oldSize;
      map->nslots = oldSlotCount;
      return 0;
    }
    newSlots[slot] = static_cast<int32_t>(e);
  }
  vlmosFree(oldSlots);

  // New places join the free list in ascending order.
  map->freelist = static_cast<int32_t>(map->len);
  for (uint32_t e = map->len; e + 1 < newSize; ++e) keys[e] = e + 1;
  keys[newSize - 1] = kEndOfFreeList;
  return 1;
}

bool Usable(const vlmmap* map) { return map != nullptr && map->lock != nullptr; }

}  // namespace

// Creates the lock; the first growth runs before the map is shared.
vlmmap* vlmmapCreate(int32_t step) {
  auto* map = static_cast<vlmmap*>(vlmosCalloc(1, sizeof(vlmmap)));
  if (map == nullptr) return nullptr;
  map->freelist = -1;
  map->grow = step < 1 ? 1 : static_cast<uint32_t>(step);
  map->lock = platform::CreateRecursiveLock();
  if (map->lock == nullptr || !enlarge(map)) {
    vlmmapDestroy(map);
    return nullptr;
  }
  return map;
}

// Takes map->lock for the walk (re-entered by vlmmapNext and vlmmapRemove),
// then releases it before destroying it.
void vlmmapDestroy(vlmmap* map) {
  if (map == nullptr) return;
  {
    platform::LockGuard hold(map->lock);
    uint32_t key;
    int32_t position;
    for (void* value = vlmmapFirst(map, &key, &position); value != nullptr; value = vlmmapNext(map, &key, &position)) {
      vlmmapRemove(map, key, value);
    }
  }
  vlmosFree(map->keys);
  vlmosFree(map->values);
  vlmosFree(map->slots);
  platform::DestroyRecursiveLock(map->lock);
  vlmosFree(map);
}

// Takes map->lock.
int vlmmapInsert(vlmmap* map, uint32_t key, void* value) {
  // A null value would read as "none" to every lookup and end walks early.
  if (!Usable(map) || value == nullptr) return 0;
  platform::LockGuard hold(map->lock);
  if (map->freelist == -1 && !enlarge(map)) return 0;
  const int32_t slot = emptyhashkey(map, key);
  if (slot < 0) return 0;
  const int32_t place = map->freelist;
  map->freelist = static_cast<int32_t>(map->keys[place]);
  map->keys[place] = key;
  map->values[place] = value;
  map->slots[slot] = place;
  ++map->len;
  return 1;
}

// Takes map->lock. The freed place heads the free list, so the next
// insertion reuses it; the slot stays deleted until the next growth.
int vlmmapRemove(vlmmap* map, uint32_t key, void* value) {
  if (!Usable(map)) return 0;
  platform::LockGuard hold(map->lock);
  const int32_t slot = pairhashkey(map, key, value);
  if (slot < 0) return 0;
  const int32_t place = map->slots[slot];
  map->keys[place] = static_cast<uint32_t>(map->freelist);
  map->freelist = place;
  map->slots[slot] = kDeletedSlot;
  --map->len;
  return 1;
}

// Takes map->lock.
void* vlmmapFind(vlmmap* map, uint32_t key, int32_t* outPosition) {
  if (!Usable(map)) return nullptr;
  platform::LockGuard hold(map->lock);
  const int32_t slot = hashkey(map, key);
  if (outPosition != nullptr) *outPosition = slot;
  return slot < 0 ? nullptr : map->values[map->slots[slot]];
}

// Takes map->lock. Positions come from the caller, so one outside the slot
// table (which only grows) is refused rather than used as an index.
void* vlmmapFindNext(vlmmap* map, uint32_t key, int32_t* position) {
  if (!Usable(map)) return nullptr;
  platform::LockGuard hold(map->lock);
  if (*position < 0 || static_cast<uint32_t>(*position) >= map->nslots) return nullptr;
  const int32_t slot = nexthashkey(map, key, static_cast<uint32_t>(*position));
  *position = slot;
  return slot < 0 ? nullptr : map->values[map->slots[slot]];
}

// Takes map->lock, re-entered by vlmmapNext.
void* vlmmapFirst(vlmmap* map, uint32_t* outKey, int32_t* outPosition) {
  if (!Usable(map)) return nullptr;
  platform::LockGuard hold(map->lock);
  if (map->len == 0) return nullptr;
  int32_t position = -1;
  void* value = vlmmapNext(map, outKey, &position);
  if (value != nullptr && outPosition != nullptr) *outPosition = position;
  return value;
}

// Takes map->lock. The scan starts after *position in unsigned arithmetic:
// -1 starts at slot 0, and any other negative position or one at the end of
// the table gives null.
void* vlmmapNext(vlmmap* map, uint32_t* outKey, int32_t* position) {
  if (!Usable(map)) return nullptr;
  platform::LockGuard hold(map->lock);
  for (uint32_t p = static_cast<uint32_t>(*position) + 1; p < map->nslots; ++p) {
    const int32_t entry = map->slots[p];
    if (entry >= 0) {
      *outKey = map->keys[entry];
      *position = static_cast<int32_t>(p);
      return map->values[entry];
    }
  }
  return nullptr;
}

vlmmap* vlmmapCreateOnce(std::atomic<vlmmap*>* slot) {
  vlmmap* map = slot->load(std::memory_order_acquire);
  if (map != nullptr) return map;
  vlmmap* made = vlmmapCreate(16);
  if (made == nullptr) return nullptr;
  if (!slot->compare_exchange_strong(map, made, std::memory_order_acq_rel)) {
    vlmmapDestroy(made);
    return map;
  }
  return made;
}
// NOLINTEND(readability-identifier-naming)
