/*
 * Compresses a buffer into an SSM stream of the smallest size its search can find. FindMatches
 * records, for each position, the longest earlier match it finds in a near and a far window.
 * SsmPack then runs a shortest-path pass over byte positions, where the cost is output bytes,
 * walks the winning steps back from the end, and emits them in forward order after the header.
 * Matches are sought in the original data, so emission needs no further search.
 */
#include "tools/ssmpack/ssm_pack.h"

#include <algorithm>
#include <cstring>

#include "peld/pack_table.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "MatchLength finds the first differing byte in the lowest bits");

namespace {

// Codes of the stream (see docs/module-format.md).
constexpr uint32_t kShortMin = 3, kShortMax = 10, kShortWindow = 1024;
constexpr uint32_t kLongMin = 4, kLongMax = 67, kLongWindow = 16384;
// The length minus one sits in the low four bits of 0xF0, so a run of 16 would produce 0xFF, the
// byte used for the end mark.
constexpr uint32_t kRawMax = 15;
constexpr uint32_t kChainLimit = 512;
constexpr uint32_t kHashBits = 16;

// A length of 0 means no match in that window; the distance then has no meaning.
struct Matches {
  uint16_t ShortLength = 0, ShortDistance = 0;
  uint16_t LongLength = 0, LongDistance = 0;
};

// Reads three bytes, so the caller must stop at size - 3. Different prefixes may share a hash,
// which is why candidates are still compared.
uint32_t Hash3(const uint8_t* p) {
  return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

// How many of the first `limit` bytes at a and b are equal.
uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t length = 0;
  while (length + 4 <= limit) {
    uint32_t x, y;
    memcpy(&x, a + length, 4);
    memcpy(&y, b + length, 4);
    // An XOR of 0x00050000 has 16 trailing zeros, so two bytes agreed. The inequality test also
    // keeps zero away from __builtin_ctz, whose result would be undefined.
    if (x != y) return length + uint32_t(__builtin_ctz(x ^ y)) / 8;  // little-endian: the first byte is lowest
    length += 4;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// For every position, the longest match in each window (hash chains over
// three-byte prefixes, newest first). A candidate is compared in full only
// when it agrees at the byte where it would start to change either window's
// match: one that differs there matches too few bytes to change anything.
std::vector<Matches> FindMatches(const uint8_t* data, uint32_t size) {
  std::vector<Matches> found(size);
  std::vector<int32_t> head(1u << kHashBits, -1), previous(size, -1);
  for (uint32_t i = 0; i + kShortMin <= size; ++i) {
    const uint32_t hash = Hash3(data + i);
    Matches& m = found[i];
    const uint32_t limit = std::min<uint32_t>(kLongMax, size - i);
    uint32_t steps = 0;
    for (int32_t j = head[hash]; j >= 0 && steps < kChainLimit; j = previous[j], ++steps) {
      const uint32_t distance = i - uint32_t(j);
      // Chains run from newest to oldest, so each later candidate is farther still.
      if (distance > kLongWindow) break;
      // With a long match of 8 and a short one of 5, a near candidate needs 6 bytes, a far one 9.
      uint32_t needed = std::max<uint32_t>(m.LongLength + 1, kLongMin);  // the shortest length that changes a match
      if (distance <= kShortWindow) {
        needed = std::min<uint32_t>(needed, std::max<uint32_t>(m.ShortLength + 1, kShortMin));
      }
      if (needed > limit || data[uint32_t(j) + needed - 1] != data[i + needed - 1]) continue;
      const uint32_t length = MatchLength(data + j, data + i, limit);
      if (distance <= kShortWindow && length >= kShortMin && length > m.ShortLength) {
        m.ShortLength = uint16_t(std::min(length, kShortMax));
        m.ShortDistance = uint16_t(distance);
      }
      if (length >= kLongMin && length > m.LongLength) {
        m.LongLength = uint16_t(length);
        m.LongDistance = uint16_t(distance);
        // Older candidates can improve neither window: this length also fills the short match if
        // it is near enough.
        if (length == kLongMax) break;
      }
    }
    // Linked in only after the search, so a position never finds itself at distance 0.
    previous[i] = head[hash];
    head[hash] = int32_t(i);
  }
  return found;
}

enum StepKind : uint8_t { kLiteral, kRaw, kShort, kLong };
// Stored at the position where the step ends, so subtracting Length leads to where it began.
struct Step {
  uint32_t Cost = UINT32_MAX;
  StepKind Kind = kLiteral;
  uint8_t Length = 0;  // bytes covered
  uint16_t Distance = 0;
};

}  // namespace

std::vector<uint8_t> SsmPack(const uint8_t* data, uint32_t size) {
  int16_t literalCode[256];
  std::fill(literalCode, literalCode + 256, int16_t(-1));
  for (uint32_t c = 0; c < peld::kPackLiteralCodes; ++c) literalCode[peld::kPackTable[c]] = int16_t(c);

  const std::vector<Matches> matches = FindMatches(data, size);
  // best[i]: the cheapest way to have written the first i bytes, and its last step.
  std::vector<Step> best(size + 1);
  best[0].Cost = 0;
  auto relax = [&](uint32_t from, uint32_t length, uint32_t cost, StepKind kind, uint16_t distance) {
    Step& to = best[from + length];
    // The strict comparison keeps the first step found when costs tie.
    if (best[from].Cost + cost < to.Cost) to = {best[from].Cost + cost, kind, uint8_t(length), distance};
  };
  for (uint32_t i = 0; i < size; ++i) {
    if (best[i].Cost == UINT32_MAX) continue;
    if (literalCode[data[i]] >= 0) relax(i, 1, 1, kLiteral, 0);
    // A one-byte raw run costs 2 and takes any value, so every position can be reached even where
    // a byte has no literal code.
    for (uint32_t n = 1; n <= kRawMax && i + n <= size; ++n) relax(i, n, 1 + n, kRaw, 0);
    const Matches& m = matches[i];
    // Any prefix of a match is a match at the same distance, and a shorter one may line up better
    // with the next step.
    for (uint32_t n = kShortMin; n <= m.ShortLength; ++n) relax(i, n, 2, kShort, m.ShortDistance);
    for (uint32_t n = kLongMin; n <= m.LongLength; ++n) relax(i, n, 3, kLong, m.LongDistance);
  }
  std::vector<Step> path;
  for (uint32_t at = size; at > 0; at -= best[at].Length) path.push_back(best[at]);
  std::reverse(path.begin(), path.end());

  std::vector<uint8_t> out(peld::kPackHeaderSize, 0);
  memcpy(out.data(), "SSM\0", 4);
  memcpy(out.data() + peld::kPackExpandedSizeOffset, &size, 4);
  out.reserve(out.size() + size / 2 + 16);
  uint32_t at = 0;
  for (const Step& step : path) {
    // Distances are stored less one, so 1024 fits in 10 bits and 16384 in 14. Literal and raw
    // steps wrap here but don't use d.
    const uint32_t d = step.Distance - 1u;
    switch (step.Kind) {
      case kLiteral: out.push_back(uint8_t(literalCode[data[at]])); break;
      case kRaw:
        out.push_back(uint8_t(0xF0 | (step.Length - 1)));
        out.insert(out.end(), data + at, data + at + step.Length);
        break;
      case kShort:
        out.push_back(uint8_t(0xC0 | ((step.Length - kShortMin) << 2) | (d >> 8)));
        out.push_back(uint8_t(d));
        break;
      case kLong: {
        // Length 10 at distance 1000 gives n = 6 and d = 0x3E7, written as E1 83 E7.
        const uint32_t n = step.Length - kLongMin;
        out.push_back(uint8_t(0xE0 | (n >> 2)));
        out.push_back(uint8_t(((n & 3) << 6) | (d >> 8)));
        out.push_back(uint8_t(d));
        break;
      }
    }
    at += step.Length;
  }
  out.push_back(0xFF);
  out.push_back(0xFF);
  return out;
}
