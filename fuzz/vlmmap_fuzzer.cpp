// Fuzz target for vlmmap: a sequence of operations decoded from the input is
// applied to a map and to a reference multimap, and every answer of the map
// is checked against the reference. Keys come from a small set (so keys
// collide and probe sequences cross) that includes the values the map uses
// internally as markers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "support/vlmmap.h"

namespace {

using Reference = std::multimap<uint32_t, uintptr_t>;

constexpr uint32_t kKeys[] = {0,           1,           2,           3,  7,  0x10, 0x11, 0x80000000u,
                              0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu, 31, 62, 93,   124,  155};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void* AsValue(uintptr_t v) { return reinterpret_cast<void*>(v); }

// How many times the reference holds (key, value).
size_t Count(const Reference& reference, uint32_t key, uintptr_t value) {
  size_t n = 0;
  auto range = reference.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) n += it->second == value;
  return n;
}

bool EraseOne(Reference& reference, uint32_t key, uintptr_t value) {
  auto range = reference.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == value) {
      reference.erase(it);
      return true;
    }
  }
  return false;
}

using Entries = std::multiset<std::pair<uint32_t, uintptr_t>>;

// Every entry of the map by a whole walk (the order of a key's values is the
// map's own, so entries are compared as a set).
Entries Walk(vlmmap* map) {
  Entries seen;
  uint32_t key = 0;
  int32_t position = -1;
  for (void* v = vlmmapFirst(map, &key, &position); v != nullptr; v = vlmmapNext(map, &key, &position))
    seen.emplace(key, reinterpret_cast<uintptr_t>(v));
  return seen;
}

Entries AsEntries(const Reference& reference) { return Entries(reference.begin(), reference.end()); }

// Every value of one key by Find and FindNext.
std::multiset<uintptr_t> FindAll(vlmmap* map, uint32_t key) {
  std::multiset<uintptr_t> seen;
  int32_t position = -1;
  for (void* v = vlmmapFind(map, key, &position); v != nullptr; v = vlmmapFindNext(map, key, &position)) {
    seen.insert(reinterpret_cast<uintptr_t>(v));
    Check(seen.size() <= 1u << 16);  // a walk that never ends
  }
  return seen;
}

std::multiset<uintptr_t> ReferenceValues(const Reference& reference, uint32_t key) {
  std::multiset<uintptr_t> values;
  auto range = reference.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) values.insert(it->second);
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vlmmap* map = vlmmapCreate(static_cast<int8_t>(data[0]) % 9);
  Check(map != nullptr);
  Reference reference;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t op = data[i] >> 5;
    const uint32_t key = kKeys[data[i] & 15];
    const uintptr_t value = 1 + (data[i + 1] & 7);  // few values: identical pairs are common
    switch (op) {
      case 0:
      case 1:
      case 2:
        Check(vlmmapInsert(map, key, AsValue(value)) == 1);
        reference.emplace(key, value);
        break;
      case 3: Check(vlmmapRemove(map, key, AsValue(value)) == (EraseOne(reference, key, value) ? 1 : 0)); break;
      case 4: Check(FindAll(map, key) == ReferenceValues(reference, key)); break;
      case 5: {
        // Removing the entry just returned must not disturb the walk.
        uint32_t walkKey = 0;
        int32_t position = -1;
        for (void* v = vlmmapFirst(map, &walkKey, &position); v != nullptr; v = vlmmapNext(map, &walkKey, &position)) {
          const uintptr_t found = reinterpret_cast<uintptr_t>(v);
          Check(Count(reference, walkKey, found) > 0);
          if ((found + walkKey) % 2 == (data[i + 1] >> 3 & 1)) {
            Check(vlmmapRemove(map, walkKey, v) == 1);
            Check(EraseOne(reference, walkKey, found));
          }
        }
        break;
      }
      case 6: Check(Walk(map) == AsEntries(reference)); break;
      default: Check((vlmmapFind(map, key, nullptr) != nullptr) == (reference.count(key) != 0)); break;
    }
    Check(map->len == reference.size());
  }
  Check(Walk(map) == AsEntries(reference));
  vlmmapDestroy(map);
  return 0;
}
