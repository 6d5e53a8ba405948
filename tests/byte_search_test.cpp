// The byte searches of the probe reader, every implementation the processor
// has, against the bytewise one: every answer the same, and no byte read
// outside the range searched.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "query/byte_search.h"

using namespace query;  // the layer under test

namespace {

constexpr ByteSearchKind kKinds[] = {ByteSearchKind::kBytewise, ByteSearchKind::kWords, ByteSearchKind::kSse2};

const char* NameOf(ByteSearchKind kind) {
  switch (kind) {
    case ByteSearchKind::kBytewise: return "bytewise";
    case ByteSearchKind::kWords: return "words";
    case ByteSearchKind::kSse2: return "sse2";
  }
  return "?";
}

// Puts back the implementation the library chose when a test is done with
// forcing others.
class ForcedSearch {
 public:
  ForcedSearch() : chosen_(ByteSearchInUse()) {}
  ~ForcedSearch() { UseByteSearchForTesting(chosen_); }
  bool Use(ByteSearchKind kind) { return UseByteSearchForTesting(kind); }

 private:
  ByteSearchKind chosen_;
};

const uint8_t* ReferencePair(const uint8_t* from, const uint8_t* to) {
  for (const uint8_t* p = from; p + 1 < to; ++p)
    if (p[0] == 0xFF && p[1] == 0xD8) return p;
  return nullptr;
}

const uint8_t* ReferenceOther(const uint8_t* from, const uint8_t* to, uint8_t value) {
  for (const uint8_t* p = from; p < to; ++p)
    if (*p != value) return p;
  return nullptr;
}

// Backgrounds a search must see through: bytes just beside the pair's
// values, first bytes everywhere (a pair then ends a run of them), second
// bytes everywhere (a pair then follows a run of them).
std::vector<uint8_t> Background(int kind, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    if (kind == 0) bytes[i] = static_cast<uint8_t>(i % 2 ? 0xD7 : 0xFE);
    if (kind == 1) bytes[i] = 0xFF;
    if (kind == 2) bytes[i] = 0xD8;
  }
  return bytes;
}

}  // namespace

// Ranges of every length up to past two 128-byte steps, starting at every
// alignment, a pair at every position or none. The bytes just outside the
// range would complete a pair (0xFF before it, 0xD8 after it), so a search
// that read them would answer wrongly.
TEST(ByteSearch, FindBytePairAgreesWithTheBytewiseSearch) {
  ForcedSearch forced;
  for (ByteSearchKind kind : kKinds) {
    if (!forced.Use(kind)) continue;
    for (int background = 0; background < 3; ++background) {
      for (size_t length = 0; length <= 300; length += length < 40 ? 1 : 7) {
        for (size_t align = 0; align < 16; ++align) {
          std::vector<uint8_t> buffer = Background(background, align + length + 17);
          uint8_t* const from = buffer.data() + align + 1;
          uint8_t* const to = from + length;
          from[-1] = 0xFF;
          *to = 0xD8;
          for (size_t at = 0; at <= length; ++at) {  // at length - 1 or length: no pair placed
            const std::vector<uint8_t> saved(from, to);
            if (at + 1 < length) {
              from[at] = 0xFF;
              from[at + 1] = 0xD8;
            }
            ASSERT_EQ(FindBytePair(from, to, 0xFF, 0xD8), ReferencePair(from, to))
                << NameOf(kind) << ", background " << background << ", length " << length << ", align " << align
                << ", pair at " << at;
            std::copy(saved.begin(), saved.end(), from);
          }
        }
      }
    }
  }
}

// The same, each range in a heap block of its own size, so that under
// AddressSanitizer a read one byte past the range is reported.
TEST(ByteSearch, SearchesReadNothingPastTheRange) {
  ForcedSearch forced;
  for (ByteSearchKind kind : kKinds) {
    if (!forced.Use(kind)) continue;
    for (size_t length = 0; length <= 300; ++length) {
      std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
      for (size_t i = 0; i < length; ++i) block[i] = 0xFF;
      const uint8_t* const to = block.get() + length;
      EXPECT_EQ(FindBytePair(block.get(), to, 0xFF, 0xD8), nullptr) << NameOf(kind) << ", length " << length;
      EXPECT_EQ(FindByteOtherThan(block.get(), to, 0xFF), nullptr) << NameOf(kind) << ", length " << length;
    }
  }
}

// A run of value of every length at every alignment, then another byte or the
// range's end; the byte after the range differs from value.
TEST(ByteSearch, FindByteOtherThanStopsAtTheEndOfTheRun) {
  ForcedSearch forced;
  for (ByteSearchKind kind : kKinds) {
    if (!forced.Use(kind)) continue;
    for (size_t length = 0; length <= 200; ++length) {
      for (size_t align = 0; align < 16; ++align) {
        std::vector<uint8_t> buffer(align + length + 1, 0xFF);
        uint8_t* const from = buffer.data() + align;
        uint8_t* const to = from + length;
        *to = 0x00;
        for (size_t run = 0; run <= length; ++run) {
          if (run < length) from[run] = 0xFE;
          ASSERT_EQ(FindByteOtherThan(from, to, 0xFF), ReferenceOther(from, to, 0xFF))
              << NameOf(kind) << ", length " << length << ", align " << align << ", run " << run;
          if (run < length) from[run] = 0xFF;
        }
      }
    }
  }
}

// The library starts with the fastest implementation the processor has.
TEST(ByteSearch, ChoosesSse2WhereTheProcessorHasIt) {
  const ByteSearchKind expected =
      ByteSearchAvailable(ByteSearchKind::kSse2) ? ByteSearchKind::kSse2 : ByteSearchKind::kWords;
  EXPECT_EQ(ByteSearchInUse(), expected);
}
