// The keyed table against a reference multimap, with keys that share home
// slots and probe steps on purpose; then its edge rules, its behaviour when
// memory runs out, and a smoke test of its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "testing/alloc_counter.h"
#include "support/vlmmap.h"

namespace {

using vlmmap_detail::bitlength;
using vlmmap_detail::kMaxSize;
using vlmmap_detail::mapprimes;

using MapPtr = std::unique_ptr<vlmmap, decltype(&vlmmapDestroy)>;
MapPtr MakeMap(int32_t step) { return MapPtr(vlmmapCreate(step), &vlmmapDestroy); }

// Values are opaque to the map; small integers make readable non-null pointers.
void* Value(uintptr_t n) { return reinterpret_cast<void*>(n); }

using Reference = std::multimap<uint32_t, void*>;
using Entries = std::vector<std::pair<uint32_t, void*>>;

// Every value of the key through vlmmapFind and vlmmapFindNext, sorted.
std::vector<void*> ValuesOf(vlmmap* map, uint32_t key) {
  std::vector<void*> values;
  int32_t position;
  for (void* value = vlmmapFind(map, key, &position); value != nullptr; value = vlmmapFindNext(map, key, &position)) {
    values.push_back(value);
    if (values.size() > map->len) break;  // a cycling walk fails below
  }
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<void*> ValuesOf(const Reference& reference, uint32_t key) {
  std::vector<void*> values;
  auto range = reference.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
  std::sort(values.begin(), values.end());
  return values;
}

// Every entry through vlmmapFirst and vlmmapNext, sorted. (A walk always ends:
// its position only rises.)
Entries Walk(vlmmap* map) {
  Entries entries;
  uint32_t key;
  int32_t position;
  for (void* value = vlmmapFirst(map, &key, &position); value != nullptr; value = vlmmapNext(map, &key, &position)) {
    entries.emplace_back(key, value);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

Entries Sorted(const Reference& reference) {
  Entries entries(reference.begin(), reference.end());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The invariants stated in vlmmap.h, read from the record.
void ExpectInvariants(const vlmmap* map) {
  ASSERT_LE(map->len, map->size);
  EXPECT_EQ(map->len == map->size, map->freelist == -1);
  EXPECT_EQ(map->nslots, mapprimes[bitlength(map->size)]);
  EXPECT_GT(map->nslots, map->size);
  enum : uint8_t { kUnseen, kInUse, kFree };
  std::vector<uint8_t> state(map->size, kUnseen);
  for (uint32_t p = 0; p < map->nslots; ++p) {
    const int32_t entry = map->slots[p];
    if (entry < 0) {
      ASSERT_TRUE(entry == -1 || entry == -2) << "slot " << p;
      continue;
    }
    ASSERT_LT(static_cast<uint32_t>(entry), map->size);
    ASSERT_EQ(state[entry], kUnseen) << "place " << entry << " in two slots";
    state[entry] = kInUse;
    EXPECT_NE(map->values[entry], nullptr);
  }
  for (uint32_t e = static_cast<uint32_t>(map->freelist); e != 0xFFFFFFFF; e = map->keys[e]) {
    ASSERT_LT(e, map->size);
    ASSERT_EQ(state[e], kUnseen) << "place " << e << " free and in use, or free twice";
    state[e] = kFree;
  }
  EXPECT_EQ(std::count(state.begin(), state.end(), kInUse), static_cast<long>(map->len));
  EXPECT_EQ(std::count(state.begin(), state.end(), kUnseen), 0);
}

// Keys that collide on purpose for each slot-table size the tests reach: a
// shared home slot (congruent modulo nslots), a shared home slot and step
// (congruent modulo nslots * (nslots - 2)), and keys above 2^31 where signed
// arithmetic would go wrong.
std::vector<uint32_t> CollidingKeys() {
  std::vector<uint32_t> keys;
  for (uint32_t slots : {103u, 181u, 349u, 643u, 1291u, 2593u}) {
    for (uint32_t j = 0; j < 10; ++j) {
      keys.push_back(5 + slots * j);
      keys.push_back(7 + slots * (slots - 2) * j);
      keys.push_back(0xFFFFFFFFu - slots * j);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

struct RandomRun {
  uint32_t seed;
  int32_t step;
  int operations;
};

class VlmmapRandom : public ::testing::TestWithParam<RandomRun> {};

// Inserts outnumber removals, so the map crosses several growths and slot
// tables; a small value pool makes identical pairs common.
TEST_P(VlmmapRandom, AgreesWithAReferenceMultimap) {
  const RandomRun run = GetParam();
  MapPtr map = MakeMap(run.step);
  ASSERT_NE(map, nullptr);
  Reference reference;
  const std::vector<uint32_t> colliding = CollidingKeys();
  std::mt19937 random(run.seed);
  auto pick = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
  auto pickKey = [&]() -> uint32_t {
    switch (pick(4)) {
      case 0: return static_cast<uint32_t>(random());
      case 1: return pick(3000);
      default: return colliding[pick(colliding.size())];
    }
  };

  std::vector<uint32_t> slotTablesSeen{map->nslots};
  for (int op = 1; op <= run.operations; ++op) {
    const uint32_t key = pickKey();
    const uint32_t action = pick(100);
    if (action < 55) {
      void* value = Value(1 + pick(8));
      ASSERT_EQ(vlmmapInsert(map.get(), key, value), 1);
      reference.emplace(key, value);
      if (map->nslots != slotTablesSeen.back()) slotTablesSeen.push_back(map->nslots);
    } else if (action < 85) {
      // Mostly a pair that exists, sometimes one that does not.
      auto range = reference.equal_range(key);
      const bool present = range.first != range.second && pick(5) != 0;
      void* value = present ? range.first->second : Value(100 + pick(8));
      ASSERT_EQ(vlmmapRemove(map.get(), key, value), present ? 1 : 0);
      if (present) reference.erase(range.first);
    }
    ASSERT_EQ(ValuesOf(map.get(), key), ValuesOf(reference, key)) << "key " << key << " op " << op;
    ASSERT_EQ(map->len, reference.size());
    if (op % 1000 == 0 || op == run.operations) {
      ASSERT_NO_FATAL_FAILURE(ExpectInvariants(map.get())) << "op " << op;
      ASSERT_EQ(Walk(map.get()), Sorted(reference)) << "op " << op;
    }
  }
  EXPECT_GE(slotTablesSeen.size(), 5u) << "the run should cross several slot tables";
}

INSTANTIATE_TEST_SUITE_P(Seeds, VlmmapRandom,
                         ::testing::Values(RandomRun{1, 16, 12000}, RandomRun{2, 1, 4000}, RandomRun{3, 7, 12000},
                                           RandomRun{4, 100, 20000}));

TEST(Vlmmap, StepBelowOneGrowsByOne) {
  for (int32_t step : {0, -5, INT32_MIN}) {
    MapPtr map = MakeMap(step);
    ASSERT_NE(map, nullptr) << step;
    EXPECT_EQ(map->grow, 1u);
    EXPECT_EQ(map->size, 1u);
    EXPECT_EQ(map->nslots, 103u);
    ASSERT_EQ(vlmmapInsert(map.get(), 1, Value(1)), 1);
    ASSERT_EQ(vlmmapInsert(map.get(), 2, Value(2)), 1);
    EXPECT_EQ(map->size, 2u);
  }
}

TEST(Vlmmap, IdenticalPairsAreSeparateEntries) {
  MapPtr map = MakeMap(16);
  ASSERT_EQ(vlmmapInsert(map.get(), 7, Value(1)), 1);
  ASSERT_EQ(vlmmapInsert(map.get(), 7, Value(1)), 1);
  EXPECT_EQ(ValuesOf(map.get(), 7), (std::vector<void*>{Value(1), Value(1)}));
  EXPECT_EQ(vlmmapRemove(map.get(), 7, Value(2)), 0);
  EXPECT_EQ(vlmmapRemove(map.get(), 7, Value(1)), 1);
  EXPECT_EQ(map->len, 1u);
  EXPECT_EQ(vlmmapRemove(map.get(), 7, Value(1)), 1);
  EXPECT_EQ(vlmmapRemove(map.get(), 7, Value(1)), 0);
  EXPECT_EQ(vlmmapFind(map.get(), 7, nullptr), nullptr);
}

// Keys 5 and 108 share home slot 5 of 103; 108 steps by 108 % 101 + 1 = 8.
TEST(Vlmmap, CollidingKeyFollowsItsOwnProbeSequence) {
  MapPtr map = MakeMap(16);
  ASSERT_EQ(vlmmapInsert(map.get(), 5, Value(1)), 1);
  ASSERT_EQ(vlmmapInsert(map.get(), 108, Value(2)), 1);
  int32_t position = 0;
  EXPECT_EQ(vlmmapFind(map.get(), 108, &position), Value(2));
  EXPECT_EQ(position, 100);
  EXPECT_EQ(vlmmapFindNext(map.get(), 108, &position), nullptr);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(vlmmapFind(map.get(), 5, &position), Value(1));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(vlmmapFind(map.get(), 211, &position), nullptr);
  EXPECT_EQ(position, -1);
  ASSERT_EQ(vlmmapInsert(map.get(), 0xFFFFFFFF, Value(4)), 1);  // unsigned: home 4294967295 % 103
  EXPECT_EQ(vlmmapFind(map.get(), 0xFFFFFFFF, &position), Value(4));
  EXPECT_EQ(position, 62);
  ASSERT_EQ(vlmmapRemove(map.get(), 0xFFFFFFFF, Value(4)), 1);

  // The search passes over the deleted home slot; the next insertion of a
  // key with that home takes it again.
  ASSERT_EQ(vlmmapRemove(map.get(), 5, Value(1)), 1);
  EXPECT_EQ(map->slots[5], -2);
  EXPECT_EQ(vlmmapFind(map.get(), 108, &position), Value(2));
  EXPECT_EQ(position, 100);
  ASSERT_EQ(vlmmapInsert(map.get(), 211, Value(3)), 1);
  EXPECT_EQ(vlmmapFind(map.get(), 211, &position), Value(3));
  EXPECT_EQ(position, 5);
}

TEST(Vlmmap, LastRemovedPlaceIsReusedFirst) {
  MapPtr map = MakeMap(16);
  for (uint32_t key = 1; key <= 3; ++key) ASSERT_EQ(vlmmapInsert(map.get(), key, Value(key)), 1);
  auto placeOf = [&](uint32_t key) {
    int32_t position;
    EXPECT_NE(vlmmapFind(map.get(), key, &position), nullptr);
    return map->slots[position];
  };
  const int32_t placeOf1 = placeOf(1), placeOf2 = placeOf(2);
  ASSERT_EQ(vlmmapRemove(map.get(), 1, Value(1)), 1);
  ASSERT_EQ(vlmmapRemove(map.get(), 2, Value(2)), 1);
  ASSERT_EQ(vlmmapInsert(map.get(), 40, Value(40)), 1);
  ASSERT_EQ(vlmmapInsert(map.get(), 41, Value(41)), 1);
  EXPECT_EQ(placeOf(40), placeOf2);
  EXPECT_EQ(placeOf(41), placeOf1);
  ASSERT_NO_FATAL_FAILURE(ExpectInvariants(map.get()));
}

// Positions come from callers; none outside the slot table is used as an index.
TEST(Vlmmap, WalkEndsAndBadPositionsLeaveTheirArguments) {
  MapPtr map = MakeMap(16);
  uint32_t key = 77;
  int32_t position = 88;
  EXPECT_EQ(vlmmapFirst(map.get(), &key, &position), nullptr);
  EXPECT_EQ(key, 77u);
  EXPECT_EQ(position, 88);

  ASSERT_EQ(vlmmapInsert(map.get(), 102, Value(1)), 1);  // home slot 102, the last
  EXPECT_EQ(vlmmapFirst(map.get(), &key, nullptr), Value(1));
  EXPECT_EQ(key, 102u);
  const int32_t last = static_cast<int32_t>(map->nslots) - 1;
  for (int32_t start : {last, last + 1, INT32_MAX, -2, INT32_MIN}) {
    key = 77;
    position = start;
    EXPECT_EQ(vlmmapNext(map.get(), &key, &position), nullptr) << start;
    EXPECT_EQ(position, start);
    EXPECT_EQ(key, 77u);
  }
  for (int32_t start : {-1, -2, last + 1, INT32_MAX}) {
    position = start;
    EXPECT_EQ(vlmmapFindNext(map.get(), 102, &position), nullptr) << start;
    EXPECT_EQ(position, start);
  }
}

// A growth rebuilds the slot table, clearing deleted slots. Slot tables
// follow the capacity; with step 1 the capacity equals the entry count.
TEST(Vlmmap, GrowthRebuildsTheSlotTableAtTheCapacitysPrime) {
  MapPtr map = MakeMap(16);
  for (uint32_t key = 0; key < 16; ++key) ASSERT_EQ(vlmmapInsert(map.get(), key, Value(1 + key)), 1);
  ASSERT_EQ(vlmmapRemove(map.get(), 3, Value(4)), 1);
  ASSERT_EQ(vlmmapInsert(map.get(), 3, Value(4)), 1);
  ASSERT_EQ(map->size, 16u);
  ASSERT_EQ(vlmmapInsert(map.get(), 16, Value(17)), 1);
  EXPECT_EQ(map->size, 32u);
  EXPECT_EQ(map->nslots, 103u);
  EXPECT_EQ(std::count(map->slots, map->slots + map->nslots, -2), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectInvariants(map.get()));

  struct Expected {
    uint32_t entries;
    uint32_t nslots;
  };
  const Expected table[] = {{63, 103}, {64, 181}, {127, 181}, {128, 349}, {255, 349}, {256, 643}};
  MapPtr exact = MakeMap(1);
  uint32_t inserted = 0;
  for (const Expected& expected : table) {
    for (; inserted < expected.entries; ++inserted) {
      ASSERT_EQ(vlmmapInsert(exact.get(), inserted * 103, Value(1 + inserted)), 1);
    }
    EXPECT_EQ(exact->size, expected.entries);
    EXPECT_EQ(exact->nslots, expected.nslots) << expected.entries << " entries";
  }
  ASSERT_NO_FATAL_FAILURE(ExpectInvariants(exact.get()));
  EXPECT_EQ(Walk(exact.get()).size(), 256u);
}

TEST(Vlmmap, RemovingTheReturnedEntryDoesNotDisturbAWalk) {
  MapPtr map = MakeMap(16);
  Reference all, kept;
  const std::vector<uint32_t> keys = CollidingKeys();
  for (uintptr_t i = 0; i < 300; ++i) {
    const uint32_t key = keys[i % keys.size()];
    ASSERT_EQ(vlmmapInsert(map.get(), key, Value(1 + i)), 1);
    all.emplace(key, Value(1 + i));
    if (i % 2 == 1) kept.emplace(key, Value(1 + i));
  }
  Entries visited;
  uint32_t key;
  int32_t position;
  for (void* value = vlmmapFirst(map.get(), &key, &position); value != nullptr;
       value = vlmmapNext(map.get(), &key, &position)) {
    visited.emplace_back(key, value);
    if (reinterpret_cast<uintptr_t>(value) % 2 == 1) {
      ASSERT_EQ(vlmmapRemove(map.get(), key, value), 1);
    }
  }
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, Sorted(all));
  EXPECT_EQ(Walk(map.get()), Sorted(kept));

  for (void* value = vlmmapFirst(map.get(), &key, &position); value != nullptr;
       value = vlmmapNext(map.get(), &key, &position)) {
    ASSERT_EQ(vlmmapRemove(map.get(), key, value), 1);
  }
  EXPECT_EQ(map->len, 0u);
  EXPECT_EQ(vlmmapFirst(map.get(), &key, &position), nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectInvariants(map.get()));
}

TEST(Vlmmap, BitLengthAndSlotTableSizes) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {16, 5}, {63, 6}, {64, 7}, {kMaxSize, 29}};
  for (const auto& [n, bits] : cases) EXPECT_EQ(bitlength(n), bits) << n;

  // Each table size is prime and exceeds every capacity with its bit length,
  // so a full map always keeps a free slot.
  for (uint32_t index = 0; index < vlmmap_detail::kMapPrimeCount; ++index) {
    const uint32_t prime = mapprimes[index];
    for (uint32_t d = 2; d * d <= prime; ++d) ASSERT_NE(prime % d, 0u) << prime;
    const uint32_t largest = index == 29 ? kMaxSize : (index == 0 ? 0 : (1u << index) - 1);
    EXPECT_GT(prime, largest) << index;
  }
}

// A map whose lock could not be made refuses every operation untouched.
TEST(Vlmmap, MapWithoutLockReportsNothing) {
  MapPtr map = MakeMap(4);
  ASSERT_EQ(vlmmapInsert(map.get(), 9, Value(1)), 1);
  platform::RecursiveLock* const lock = map->lock;
  map->lock = nullptr;
  const vlmmap before = *map;
  uint32_t key = 77;
  int32_t position = 88;
  EXPECT_EQ(vlmmapInsert(map.get(), 10, Value(2)), 0);
  EXPECT_EQ(vlmmapRemove(map.get(), 9, Value(1)), 0);
  EXPECT_EQ(vlmmapFind(map.get(), 9, &position), nullptr);
  EXPECT_EQ(vlmmapFindNext(map.get(), 9, &position), nullptr);
  EXPECT_EQ(vlmmapFirst(map.get(), &key, &position), nullptr);
  EXPECT_EQ(vlmmapNext(map.get(), &key, &position), nullptr);
  EXPECT_EQ(key, 77u);
  EXPECT_EQ(position, 88);
  EXPECT_EQ(memcmp(&before, map.get(), sizeof(vlmmap)), 0);
  map->lock = lock;
  EXPECT_EQ(vlmmapFind(map.get(), 9, nullptr), Value(1));
}

TEST(Vlmmap, NullValueIsRefused) {
  MapPtr map = MakeMap(4);
  EXPECT_EQ(vlmmapInsert(map.get(), 1, nullptr), 0);
  EXPECT_EQ(map->len, 0u);
}

// A growth makes three requests: keys, values, slot table. Whichever fails,
// the insertion fails and the map goes on with its old contents.
TEST(Vlmmap, FailedGrowthKeepsTheMapUsable) {
  for (int allowed = 0; allowed < 3; ++allowed) {
    MapPtr map = MakeMap(4);
    Reference reference;
    for (uint32_t i = 0; i < 4; ++i) {
      ASSERT_EQ(vlmmapInsert(map.get(), 5 + 103 * i, Value(1 + i)), 1);
      reference.emplace(5 + 103 * i, Value(1 + i));
    }
    int32_t* const slots = map->slots;
    {
      AllocationWatch watch;
      watch.FailAfter(allowed);
      EXPECT_EQ(vlmmapInsert(map.get(), 1, Value(9)), 0) << allowed;
      EXPECT_EQ(watch.count(), allowed + 1);
      const std::vector<uint32_t> requested(watch.sizes().begin(), watch.sizes().end());
      const std::vector<uint32_t> expected = {8 * 4, uint32_t{8 * sizeof(void*)}, 103 * 4};  // keys, values, slots
      EXPECT_TRUE(std::equal(requested.begin(), requested.end(), expected.begin()));
    }
    EXPECT_EQ(map->size, 4u);
    EXPECT_EQ(map->slots, slots);
    ASSERT_NO_FATAL_FAILURE(ExpectInvariants(map.get()));
    EXPECT_EQ(Walk(map.get()), Sorted(reference));
    ASSERT_EQ(vlmmapInsert(map.get(), 1, Value(9)), 1);
    reference.emplace(1, Value(9));
    EXPECT_EQ(map->size, 8u);
    EXPECT_EQ(Walk(map.get()), Sorted(reference));
  }
}

// Creation makes four requests (record, keys, values, slots); a failure at
// any of them gives null, and the sanitizer build's leak check at exit shows
// that the partial map was freed.
TEST(Vlmmap, FailedCreationGivesNull) {
  for (int allowed = 0; allowed < 4; ++allowed) {
    AllocationWatch watch;
    watch.FailAfter(allowed);
    EXPECT_EQ(vlmmapCreate(16), nullptr) << allowed;
    EXPECT_EQ(watch.count(), allowed + 1);
  }
  AllocationWatch watch;
  watch.FailAfter(4);
  vlmmap* map = vlmmapCreate(16);
  EXPECT_NE(map, nullptr);
  vlmmapDestroy(map);
}

// Sizes stop at kMaxSize, where 4-byte elements still fit 32-bit byte counts.
TEST(Vlmmap, SizeLimit) {
  for (int32_t step : {static_cast<int32_t>(kMaxSize + 1), INT32_MAX}) {
    AllocationWatch watch;
    EXPECT_EQ(vlmmapCreate(step), nullptr) << step;
    EXPECT_EQ(watch.count(), 1) << "only the record is requested";
  }
  {
    AllocationWatch watch;
    watch.FailAfter(1);
    EXPECT_EQ(vlmmapCreate(static_cast<int32_t>(kMaxSize)), nullptr);
    ASSERT_EQ(watch.sizes().size(), 2u);
    EXPECT_EQ(watch.sizes()[1], kMaxSize * 4);
  }
  MapPtr map = MakeMap(1);
  ASSERT_EQ(vlmmapInsert(map.get(), 1, Value(1)), 1);
  map->grow = kMaxSize;  // size + grow would pass the limit by one
  AllocationWatch watch;
  EXPECT_EQ(vlmmapInsert(map.get(), 2, Value(2)), 0);
  EXPECT_EQ(watch.count(), 0);
  EXPECT_EQ(map->size, 1u);
}

// Threads share one map, each with its own keys (all congruent modulo 103,
// so their probe sequences interleave), while another walks it; growths
// happen under contention.
TEST(Vlmmap, ThreadsShareOneMap) {
  constexpr uint32_t kThreads = 4, kKeysPerThread = 1500;
  MapPtr map = MakeMap(16);
  auto keyOf = [](uint32_t thread, uint32_t i) { return 5 + 103 * (i * kThreads + thread); };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kKeysPerThread; ++i) {
        vlmmapInsert(map.get(), keyOf(t, i), Value(1 + i));
        if (i % 3 == 0) vlmmapRemove(map.get(), keyOf(t, i), Value(1 + i));
      }
    });
  }
  threads.emplace_back([&] {
    for (int pass = 0; pass < 20; ++pass) Walk(map.get());
  });
  for (std::thread& thread : threads) thread.join();

  Reference expected;
  for (uint32_t t = 0; t < kThreads; ++t) {
    for (uint32_t i = 0; i < kKeysPerThread; ++i) {
      if (i % 3 != 0) expected.emplace(keyOf(t, i), Value(1 + i));
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectInvariants(map.get()));
  EXPECT_EQ(Walk(map.get()), Sorted(expected));
}

}  // namespace
