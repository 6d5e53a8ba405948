// The work of the query held to the size of its input: the readers of this
// build count every byte they take or pass over (VLM_PROBE_READ_COUNTING),
// and crafted worst cases must stay within a small multiple of their length.
// Nothing here is timed; a count does not depend on the machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "query/probe_cursor.h"
#include "testing/query_sweep.h"

namespace {

// Each byte of the input read at most this many times, all probes together
// (the chain's probes before the one that identifies included).
constexpr uint64_t kReadsPerByte = 4;

uint64_t BytesTakenBy(const std::vector<uint8_t>& bytes, const QueryRequest& request, QueryOutcome* outcome) {
  const uint64_t before = probe_reader_detail::bytesTaken;
  *outcome = RunQueryOn(bytes, request);
  return probe_reader_detail::bytesTaken - before;
}

// --- TIFF: chains of directories that share their entries ---------------------------

enum class SharedEntries { kPlain, kStrips, kAnchors };

// A little-endian file of `directories` directories of `entries` entries
// each, one every 12 bytes from 8: each starts one entry after the one before
// (its entry count is the upper half of that entry's value), so all but a few
// entries belong to `entries` directories at once. Directory k's next offset
// is the tag and type of entry k + entries, which the chain keeps clear of the
// entry counts; it leads to directory k + 1 in the walk with and without
// repair. With kStrips some entries are single strips (their byte counts 0,
// so the link stays the stored one); with kAnchors every fifth entry is an
// ASCII value outside the directory, and the stored links are displaced by
// the shift that anchor shows.
std::vector<uint8_t> ChainOfSharedEntries(uint32_t directories, uint32_t entries, SharedEntries kind) {
  const uint32_t records = directories + entries;
  std::vector<uint8_t> bytes(8 + 2 + 12 * records + 4);
  auto word = [&](uint32_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  auto dword = [&](uint32_t at, uint32_t value) {
    word(at, value & 0xFFFF);
    word(at + 2, value >> 16);
  };
  bytes[0] = bytes[1] = 'I';
  word(2, 42);
  dword(4, 8);
  auto directory = [](uint32_t k) { return 8 + 12 * k; };
  auto entry = [](uint32_t r) { return 10 + 12 * r; };
  // An anchor's value, the same in every entry that may be one: the upper half
  // is the entry count it holds. The stored link that this shift brings to
  // the next directory is then the same for every directory too.
  const uint32_t anchorValue = entries << 16 | 0x1000;
  const uint32_t link = kind == SharedEntries::kAnchors ? anchorValue - 12 * entries + 6 : 0;
  for (uint32_t r = 0; r < records; ++r) {
    const uint32_t at = entry(r);
    if (kind == SharedEntries::kStrips && r >= directories && r % 7 == 3) {
      word(at, r % 2 ? 273 : 279);
      word(at + 2, 4);
      dword(at + 4, 1);
      dword(at + 8, r % 2 ? 100 : 0);
    } else if (kind == SharedEntries::kAnchors && r % 5 == 0) {
      word(at + 2, 2);
      dword(at + 8, anchorValue);
    }
  }
  for (uint32_t k = 0; k < directories; ++k) word(directory(k), entries);
  for (uint32_t k = 0; k < directories; ++k) {
    const uint32_t next = k + 1 == directories ? 0 : link != 0 ? link : directory(k + 1);
    dword(entry(k + entries), next);
  }
  return bytes;
}

TEST(ReadCount, TiffRepairModeRereadsEntriesSharedByChainedDirectories) {
  struct Case {
    std::string name;
    SharedEntries kind;
    bool repair;
    int32_t imageCount;  // the whole chain, as the walk counts it
  };
  constexpr uint32_t kDirectories = 1000;
  constexpr uint32_t kEntries = 3000;
  const Case cases[] = {
      {"plain, repair", SharedEntries::kPlain, true, kDirectories},
      {"plain, stored links", SharedEntries::kPlain, false, kDirectories},
      {"single strips, repair", SharedEntries::kStrips, true, kDirectories},
      {"anchors, repair", SharedEntries::kAnchors, true, kDirectories},
      {"anchors, stored links", SharedEntries::kAnchors, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = ChainOfSharedEntries(kDirectories, kEntries, c.kind);
    QueryRequest request = Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT);
    request.queryFlags = c.repair ? VLM_QUERY_TIFF_REPAIR_OFFSETS : 0;
    QueryOutcome outcome;
    const uint64_t taken = BytesTakenBy(bytes, request, &outcome);
    EXPECT_EQ(TypeCodeText(outcome.parm.Head.biCompression), "TIFu");
    if (c.imageCount > 1) {
      EXPECT_EQ(outcome.parm.ImageCount, c.imageCount);
    }
    EXPECT_LE(taken, kReadsPerByte * bytes.size()) << bytes.size() << " bytes";
  }
}

// --- The last-resort JPEG scan: start-of-image pairs inside segments ------------

// Back-to-back comment segments, each holding a start-of-image pair: every
// pair opens a walk over the segments after it. The walk is bounded in
// segments, so the work per byte stays the same at any length (it grew with
// the length before: 418 reads a byte at 6 KB, 4,168 at 60 KB).
TEST(ReadCount, JpegScanWalksFromEveryPairInsideSegments) {
  constexpr uint64_t kScanReadsPerByte = 64;
  for (uint32_t segments : {1000u, 10000u}) {
    std::vector<uint8_t> bytes = {'X'};
    for (uint32_t i = 0; i < segments; ++i) bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x04, 0xFF, 0xD8});
    QueryOutcome outcome;
    const uint64_t taken = BytesTakenBy(bytes, Wanting(VLM_FOUND_TYPE), &outcome);
    EXPECT_EQ(outcome.result, 0) << segments;
    EXPECT_EQ(outcome.parm.Status, VLM_STATUS_NOT_IDENTIFIED) << segments;
    EXPECT_LE(taken, kScanReadsPerByte * bytes.size()) << segments << " segments, " << taken / bytes.size() << " a byte";
  }
}

}  // namespace
