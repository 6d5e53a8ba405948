// The readers over the circular queue, at every wrap point.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "query/byte_search.h"
#include "query/probe_cursor.h"
#include "testing/probe_harness.h"
#include "testing/test_queue.h"

using namespace query;  // the layer under test

namespace {

std::vector<uint8_t> Sequence(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

struct Fixture {
  explicit Fixture(const std::vector<uint8_t>& bytes, size_t wrapAfter = 0)
      : parm(ZeroParm()), queue(bytes, wrapAfter) {
    queue.AttachTo(&parm);
  }
  ParmBlock parm;
  TestQueue queue;
};

}  // namespace

TEST(ProbeReader, WordReadAcrossTheWrapTakesTheByteBeforeEndFirst) {
  Fixture f({0x12, 0x34, 0x56}, 1);
  uint16_t word = 0;
  EXPECT_EQ(RunAsProbe(&f.parm,
                       [&](ProbeCursor* c) {
                         word = ReadWordBE(c);
                         return 1;
                       }),
            1);
  EXPECT_EQ(word, 0x1234);
}

TEST(ProbeReader, ReadBytesJoinsBothStretches) {
  const std::vector<uint8_t> bytes = Sequence(24);
  Fixture f(bytes, 4);
  uint8_t dest[10] = {};
  const uint8_t* next = nullptr;
  RunAsProbe(&f.parm, [&](ProbeCursor* c) {
    ReadBytes(c, dest, 10);
    next = c->Next;
    return 1;
  });
  EXPECT_EQ(0, memcmp(dest, bytes.data(), 10));
  EXPECT_EQ(next, f.queue.queue().Start + 6);
}

TEST(ProbeReader, UnreadStepsBackOverTheWrap) {
  Fixture f({0x00, 0xFF, 0xD8, 0xE0}, 2);
  const uint8_t* next = nullptr;
  const uint8_t* limit = nullptr;
  uint8_t again = 0;
  RunAsProbe(&f.parm, [&](ProbeCursor* c) {
    ReadByte(c);
    EXPECT_EQ(ReadByte(c), 0xFF);
    EXPECT_EQ(ReadByte(c), 0xD8);
    UnreadBytes(c, 2);
    next = c->Next;
    limit = c->Limit;
    again = ReadByte(c);
    return 1;
  });
  EXPECT_EQ(next, f.queue.queue().End - 1);
  EXPECT_EQ(limit, f.queue.queue().End);
  EXPECT_EQ(again, 0xFF);
}

// Every way of running out: the reader sets -1515 and the probe is abandoned,
// which the guard reports as "not this format" before identification.
TEST(ProbeReader, RunningOutAbandonsTheProbe) {
  struct Case {
    const char* name;
    size_t size;
    size_t wrapAfter;
    std::function<void(ProbeCursor*)> read;
  };
  const Case cases[] = {
      {"empty queue", 0, 0, [](ProbeCursor* c) { ReadByte(c); }},
      {"Rear equals Start", 4, 4,
       [](ProbeCursor* c) {
         SkipBytes(c, 4);
         ReadByte(c);
       }},
      {"past Rear in one stretch", 5, 0,
       [](ProbeCursor* c) {
         ReadDwordLE(c);
         ReadWordLE(c);
       }},
      {"past Rear after the wrap", 6, 3,
       [](ProbeCursor* c) {
         ReadDwordBE(c);
         ReadDwordBE(c);
       }},
      {"seek to the end, then read", 6, 0,
       [](ProbeCursor* c) {
         SeekTo(c, 6);
         ReadByte(c);
       }},
      {"seek to the end of wrapped data", 6, 2,
       [](ProbeCursor* c) {
         SeekTo(c, 6);
         ReadByte(c);
       }},
      {"seek beyond one stretch", 6, 0, [](ProbeCursor* c) { SeekTo(c, 7); }},
      {"seek beyond wrapped data", 6, 2, [](ProbeCursor* c) { SeekTo(c, 7); }},
      {"negative seek", 6, 0, [](ProbeCursor* c) { SeekTo(c, -1); }},
      {"huge ReadBytes", 6, 0,
       [](ProbeCursor* c) {
         uint8_t d[8];
         ReadBytes(c, d, 0xFFFFFFFFu);
       }},
      {"ReadBytes short after the wrap", 6, 2,
       [](ProbeCursor* c) {
         uint8_t d[8];
         ReadBytes(c, d, 7);
       }},
      {"SkipBytes short after the wrap", 6, 2, [](ProbeCursor* c) { SkipBytes(c, 7); }},
      {"huge SkipBytes after the wrap", 6, 2, [](ProbeCursor* c) { SkipBytes(c, 0xFFFFFFF0u); }},
  };
  for (const Case& k : cases) {
    Fixture f(Sequence(k.size), k.wrapAfter);
    int32_t statusAtAbandon = 0;
    bool returned = false;
    const int result = RunAsProbe(&f.parm, [&](ProbeCursor* c) {
      // Mark the image identified so the guard keeps the reader's status.
      c->Parm->QueryFound |= VLM_FOUND_TYPE;
      k.read(c);
      returned = true;
      return 1;
    });
    statusAtAbandon = f.parm.Status;
    EXPECT_FALSE(returned) << k.name;
    EXPECT_EQ(result, 0) << k.name;
    EXPECT_EQ(statusAtAbandon, VLM_STATUS_TRUNCATED) << k.name;
  }
}

TEST(ProbeReader, CountOfZeroDoesNothing) {
  Fixture f(Sequence(3), 3);
  uint8_t first = 0;
  EXPECT_EQ(RunAsProbe(&f.parm,
                       [&](ProbeCursor* c) {
                         SkipBytes(c, 0);
                         ReadBytes(c, nullptr, 0);
                         first = ReadByte(c);
                         return 1;
                       }),
            1);
  EXPECT_EQ(first, Sequence(3)[0]);
}

// Every reader, every wrap point, every start offset: the bytes come back in
// file order and the data ends exactly at its last byte.
TEST(ProbeReader, AllReadersAgreeWithTheFileAtEveryWrapPoint) {
  const size_t n = 23;
  const std::vector<uint8_t> bytes = Sequence(n);
  for (size_t wrap = 0; wrap <= n; ++wrap) {
    for (size_t offset = 0; offset <= n; ++offset) {
      Fixture f(bytes, wrap);
      RunAsProbe(&f.parm, [&](ProbeCursor* c) {
        SeekTo(c, static_cast<int32_t>(offset));
        size_t at = offset;
        while (n - at >= 4) {
          const uint32_t le = ReadDwordLE(c);
          UnreadBytes(c, 4);
          const uint32_t be = ReadDwordBE(c);
          uint32_t expectedLe;
          memcpy(&expectedLe, &bytes[at], 4);
          EXPECT_EQ(le, expectedLe) << "wrap " << wrap << " at " << at;
          EXPECT_EQ(be, __builtin_bswap32(expectedLe)) << "wrap " << wrap << " at " << at;
          UnreadBytes(c, 3);
          EXPECT_EQ(ReadWordOrdered(c, 0), bytes[at + 1] | bytes[at + 2] << 8);
          SkipBytes(c, 1);
          at += 4;
        }
        uint8_t rest[4] = {};
        ReadBytes(c, rest, static_cast<uint32_t>(n - at));
        EXPECT_EQ(0, memcmp(rest, &bytes[at], n - at));
        c->Parm->QueryFound |= VLM_FOUND_TYPE;
        ReadByte(c);  // one past the data: abandons
        ADD_FAILURE() << "read past the data, wrap " << wrap;
        return 1;
      });
      EXPECT_EQ(f.parm.Status, VLM_STATUS_TRUNCATED);
    }
  }
}

TEST(ProbeReader, SeekCountsFromFrontNotFromTheCursorStart) {
  Fixture f(Sequence(10), 6);
  uint8_t value = 0;
  RunAsProbe(&f.parm, [&](ProbeCursor* c) {
    ProbeCursor elsewhere = *c;
    SkipBytes(&elsewhere, 8);
    SeekTo(&elsewhere, 2);
    value = ReadByte(&elsewhere);
    return 1;
  });
  EXPECT_EQ(value, Sequence(10)[2]);
}

TEST(ProbeReader, NeverMovesTheQueue) {
  Fixture f(Sequence(12), 5);
  const VlmInputQueue before = f.parm.InputQueue;
  RunAsProbe(&f.parm, [&](ProbeCursor* c) {
    SkipBytes(c, 11);
    ReadWordLE(c);
    return 1;
  });
  EXPECT_EQ(0, memcmp(&before, &f.parm.InputQueue, sizeof before));
}

// SkipPastBytePair agrees with a loop of ReadByte wherever the data wraps:
// it stops just after the first pair, also one that straddles the wrap or
// follows a run of first bytes, and reads to the end and says so when there
// is none.
TEST(ProbeReader, SkipPastBytePairStopsJustAfterTheFirstPair) {
  const size_t n = 40;
  for (size_t target = 0; target <= n; ++target) {  // target n - 1 or n: no pair
    // Bytes just below the ones searched for, the hardest for a word-wise
    // search, and each half of the pair alone before it.
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0xD7 - i);
    if (target >= 3) bytes[target - 3] = 0xD8;
    if (target >= 2) bytes[target - 2] = 0xFF;
    if (target >= 1) bytes[target - 1] = 0xFF;  // a run of first bytes
    if (target < n) bytes[target] = 0xD8;
    if (target + 2 < n) bytes[target + 2] = 0xFF;  // a later pair is not reached
    if (target + 3 < n) bytes[target + 3] = 0xD8;
    size_t pair = n;
    for (size_t i = 1; i < n && pair == n; ++i) {
      if (bytes[i - 1] == 0xFF && bytes[i] == 0xD8) pair = i;
    }
    for (size_t wrap = 0; wrap < n; ++wrap) {
      Fixture f(bytes, wrap);
      int next = -1;  // -1: no pair; -2: a pair, then no byte after it
      RunAsProbe(&f.parm, [&](ProbeCursor* c) {
        c->Parm->QueryFound |= VLM_FOUND_TYPE;
        if (!SkipPastBytePair(c, 0xFF, 0xD8)) {
          EXPECT_TRUE(AtEndOfData(c)) << "wrap " << wrap;
          return 1;
        }
        next = -2;
        next = ReadByte(c);
        return 1;
      });
      const int expected = pair + 1 < n ? bytes[pair + 1] : pair < n ? -2 : -1;
      EXPECT_EQ(next, expected) << "pair ending at " << pair << ", wrap " << wrap;
      EXPECT_EQ(f.parm.Status, expected == -2 ? VLM_STATUS_TRUNCATED : 0)
          << "pair ending at " << pair << ", wrap " << wrap;
    }
  }
}

namespace {

constexpr ByteSearchKind kSearchKinds[] = {ByteSearchKind::kBytewise, ByteSearchKind::kWords, ByteSearchKind::kSse2};

// Puts back the search the library chose once a test has forced others.
struct ForcedSearch {
  ByteSearchKind chosen = ByteSearchInUse();
  ~ForcedSearch() { UseByteSearchForTesting(chosen); }
};

// Offsets within 70 of the data's ends and of the wrap, where the searches
// change from whole steps to single bytes and from one stretch to the other.
std::vector<size_t> OffsetsNearEdges(size_t n, size_t wrap) {
  std::vector<size_t> offsets;
  for (size_t at = 0; at < n; ++at) {
    const bool nearEnds = at <= 70 || at + 70 >= n;
    const bool nearWrap = wrap != 0 && at + 70 >= wrap && at <= wrap + 70;
    if (nearEnds || nearWrap) offsets.push_back(at);
  }
  return offsets;
}

}  // namespace

// Every search implementation, forced in turn, over a queue long enough for
// the widest steps: a pair at every offset near the ends and the wrap (so
// also one that straddles the wrap), after a run of first bytes (0xFF 0xFF
// 0xD8) or alone among bytes beside the pair's values, stops where a loop
// of ReadByte stops.
TEST(ProbeReader, SkipPastBytePairAgreesInEveryImplementationNearTheWrapAndTheEnds) {
  const size_t n = 400;
  ForcedSearch forced;
  for (ByteSearchKind kind : kSearchKinds) {
    if (!UseByteSearchForTesting(kind)) continue;
    for (size_t wrap : {size_t{0}, size_t{1}, size_t{17}, size_t{100}, size_t{201}, size_t{399}}) {
      for (bool run : {false, true}) {
        for (size_t pair : OffsetsNearEdges(n, wrap)) {  // pair n - 1: none
          std::vector<uint8_t> bytes(n);
          for (size_t i = 0; i < n; ++i) bytes[i] = run ? 0xFF : static_cast<uint8_t>(i % 2 ? 0xD7 : 0xFE);
          if (pair + 1 < n) bytes[pair + 1] = 0xD8;
          bytes[pair] = 0xFF;
          if (!run && pair >= 2) bytes[pair - 2] = 0xD8;  // a second byte alone comes first
          Fixture f(bytes, wrap);
          int next = -1;  // -1: no pair; -2: a pair, then no byte after it
          RunAsProbe(&f.parm, [&](ProbeCursor* c) {
            c->Parm->QueryFound |= VLM_FOUND_TYPE;
            if (!SkipPastBytePair(c, 0xFF, 0xD8)) return 1;
            next = -2;
            next = ReadByte(c);
            return 1;
          });
          const int expected = pair + 2 < n ? bytes[pair + 2] : pair + 1 < n ? -2 : -1;
          ASSERT_EQ(next, expected) << "search " << static_cast<int>(kind) << ", pair at " << pair << ", wrap " << wrap
                                    << (run ? ", after 0xFF bytes" : "");
        }
      }
    }
  }
}

// SkipByteRun passes over fill bytes of every length near the wrap and the
// ends, in every implementation, stopping at the first other byte; fill up
// to the end leaves every byte read and nothing abandoned.
TEST(ProbeReader, SkipByteRunPassesOverFillAcrossTheWrap) {
  const size_t n = 300;
  ForcedSearch forced;
  for (ByteSearchKind kind : kSearchKinds) {
    if (!UseByteSearchForTesting(kind)) continue;
    for (size_t wrap : {size_t{0}, size_t{1}, size_t{33}, size_t{150}, size_t{299}}) {
      for (size_t other : OffsetsNearEdges(n + 1, wrap)) {  // other n: fill to the end
        std::vector<uint8_t> bytes(n, 0xFF);
        if (other < n) bytes[other] = 0x4F;
        Fixture f(bytes, wrap);
        int next = -1;  // -1: the run went to the end
        bool atEnd = false;
        RunAsProbe(&f.parm, [&](ProbeCursor* c) {
          c->Parm->QueryFound |= VLM_FOUND_TYPE;
          if (SkipByteRun(c, 0xFF)) {
            next = ReadByte(c);
          } else {
            atEnd = AtEndOfData(c);
          }
          return 1;
        });
        ASSERT_EQ(next, other < n ? 0x4F : -1)
            << "search " << static_cast<int>(kind) << ", other byte at " << other << ", wrap " << wrap;
        EXPECT_EQ(atEnd, other == n);
        EXPECT_EQ(f.parm.Status, 0);
      }
    }
  }
}
