// The work of the query held to the size of its input: the readers of this
// build count every byte they take or pass over (VLM_PROBE_READ_COUNTING),
// and crafted worst cases must stay within a small multiple of their length.
// Nothing here is timed; a count does not depend on the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "query/probe_cursor.h"
#include "testing/query_sweep.h"

using namespace query;  // the layer under test

namespace {

// Each byte of the input read at most this many times, all probes together
// (the chain's probes before the one that identifies included).
constexpr uint64_t kReadsPerByte = 4;

uint64_t BytesTakenBy(const std::vector<uint8_t>& bytes, const QueryRequest& request, QueryOutcome* outcome) {
  const uint64_t before = probe_reader_detail::gBytesTaken;
  *outcome = RunQueryOn(bytes, request);
  return probe_reader_detail::gBytesTaken - before;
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
// the length before: 418 reads per byte at 6 KB, 4,168 at 60 KB).
TEST(ReadCount, JpegScanWalksFromEveryPairInsideSegments) {
  constexpr uint64_t kScanReadsPerByte = 64;
  for (uint32_t segments : {1000u, 10000u}) {
    std::vector<uint8_t> bytes = {'X'};
    for (uint32_t i = 0; i < segments; ++i) bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x04, 0xFF, 0xD8});
    QueryOutcome outcome;
    const uint64_t taken = BytesTakenBy(bytes, Wanting(VLM_FOUND_TYPE), &outcome);
    EXPECT_EQ(outcome.result, 0) << segments;
    EXPECT_EQ(outcome.parm.Status, VLM_STATUS_NOT_IDENTIFIED) << segments;
    EXPECT_LE(taken, kScanReadsPerByte * bytes.size())
        << segments << " segments, " << taken / bytes.size() << " a byte";
  }
}

// --- Walks measured at several lengths ---------------------------------------------

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Repeated(const Bytes& unit, uint32_t times) {
  Bytes out;
  for (uint32_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

uint8_t High(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v); }

// A structured field with no extension, padding or carriage control.
Bytes ModcaField(uint32_t id, const Bytes& data = {}) {
  const uint32_t length = 8 + static_cast<uint32_t>(data.size());
  return Bytes{High(length), Low(length), static_cast<uint8_t>(id >> 16), High(id), Low(id), 0, 0, 0} + data;
}

constexpr uint32_t kBeginDocument = 0xD3A8A8, kEndDocument = 0xD3A9A8, kBeginPage = 0xD3A8AF, kEndPage = 0xD3A9AF,
                   kNoOperation = 0xD3EEEE, kBeginResourceGroup = 0xD3A8C6, kEndResourceGroup = 0xD3A9C6,
                   kIncludeObject = 0xD3AFC3;

// A resource group of `n` empty fields and a page of `n` Include Object
// fields, each naming an image the group does not hold: every include sends
// a search through the whole group.
Bytes ModcaIncludesOfMissingImages(uint32_t n) {
  const Bytes name = {'I', 'M', 'G', '0', '0', '0', '0', '1'};
  const Bytes group =
      ModcaField(kBeginResourceGroup) + Repeated(ModcaField(kNoOperation), n) + ModcaField(kEndResourceGroup);
  const Bytes includes = Repeated(ModcaField(kIncludeObject, name + Bytes{0, 0xFB}), n);
  return group + ModcaField(kBeginDocument) + ModcaField(kBeginPage) + includes + ModcaField(kEndPage) +
         ModcaField(kEndDocument);
}

constexpr uint32_t kImagePictureData = 0xD3EEFB;
const Bytes kSegmentStart = {0x70, 0x00, 0x91, 0x01, 0xFF};
const Bytes kImageData = {0xFE, 0x92, 0x00, 0x01, 0xAA};

// Parameters of a code the content parser passes over, ahead of the image data.
Bytes IocaManyParameters(uint32_t n) { return kSegmentStart + Repeated({0x97, 0x01, 0x00}, n) + kImageData; }

// The same content in a document, one byte to an IPD field and a
// no-operation field between each two.
Bytes IocaContentOverManyFields(uint32_t n) {
  Bytes fields;
  const Bytes between = ModcaField(kNoOperation);
  for (uint8_t byte : IocaManyParameters(n)) {
    const Bytes field = ModcaField(kImagePictureData, {byte});
    fields.insert(fields.end(), field.begin(), field.end());
    fields.insert(fields.end(), between.begin(), between.end());
  }
  return ModcaField(kBeginDocument) + ModcaField(kBeginPage) + fields + ModcaField(kEndPage) + ModcaField(kEndDocument);
}

// Many pages before the one asked for, each of empty fields.
Bytes ModcaManyPages(uint32_t n) {
  const Bytes page = ModcaField(kBeginPage) + Repeated(ModcaField(kNoOperation), 3) + ModcaField(kEndPage);
  return ModcaField(kBeginDocument) + Repeated(page, n) + ModcaField(kEndDocument);
}

// Extensions of one-byte sub-blocks ahead of the first image descriptor.
Bytes GifManyExtensions(uint32_t n) {
  const Bytes header = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  const Bytes comment = Bytes{0x21, 0xFE} + Repeated({1, 'x'}, 8) + Bytes{0};
  const Bytes control = {0x21, 0xF9, 4, 1, 0, 0, 0, 0};
  const Bytes image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  return header + Repeated(comment + control, n) + image;
}

// Empty application segments, each after fill bytes, ahead of the frame.
Bytes JpegManySegments(uint32_t n) {
  const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0};
  return Bytes{0xFF, 0xD8} + Repeated({0xFF, 0xFF, 0xE1, 0, 2, 0xFF, 0xFE, 0, 2}, n) + frame +
         Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0};
}

// Empty comment segments ahead of the image and tile size segment.
Bytes Jpeg2000ManySegments(uint32_t n) {
  Bytes siz = {0xFF, 0x51, 0, 41, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  siz.resize(siz.size() + 24, 0);
  siz = siz + Bytes{0, 1, 7, 1, 1};
  return Bytes{0xFF, 0x4F} + Repeated({0xFF, 0x64, 0, 2}, n) + siz;
}

Bytes WsqManySegments(uint32_t n) {
  return Bytes{0xFF, 0xA0} + Repeated({0xFF, 0xA8, 0, 2}, n) + Bytes{0xFF, 0xA2, 0, 8, 0, 0, 0, 1, 0, 1};
}

// A chain of empty directories, one after the other.
Bytes TiffManyDirectories(uint32_t n) {
  Bytes bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t next = k + 1 == n ? 0 : 8 + 6 * (k + 1);
    bytes = bytes + Bytes{0, 0, Low(next), High(next), Low(next >> 16), High(next >> 16)};
  }
  return bytes;
}

// A little-endian file of directories, linked in the order given, each
// `entries` entries long from record `start` (record r at 10 + 12 r, its
// entry count the upper half of record r - 1's value, so that directories may
// share records). A directory's link is the tag and type of the record just
// past it; the records are otherwise zero.
struct ChainedDirectory {
  uint32_t start;
  uint32_t entries;
};

Bytes TiffDirectoriesInOrder(const std::vector<ChainedDirectory>& chain) {
  uint32_t records = 0;
  for (const ChainedDirectory& d : chain) records = std::max(records, d.start + d.entries + 1);
  Bytes bytes(8 + 2 + 12 * records + 4);
  auto word = [&](uint32_t at, uint32_t value) {
    bytes[at] = Low(value);
    bytes[at + 1] = High(value);
  };
  const auto directory = [](uint32_t start) { return 8 + 12 * start; };
  bytes[0] = bytes[1] = 'I';
  word(2, 42);
  word(4, directory(chain[0].start));
  for (size_t k = 0; k < chain.size(); ++k) {
    const uint32_t next = k + 1 == chain.size() ? 0 : directory(chain[k + 1].start);
    word(directory(chain[k].start), chain[k].entries);
    const uint32_t link = 10 + 12 * (chain[k].start + chain[k].entries);
    word(link, next & 0xFFFF);
    word(link + 2, next >> 16);
  }
  return bytes;
}

// n / 8 directories, each one record after the one before, alternately
// n / 8 + 1 entries and one entry long: every long one reaches again over
// the records the short one before it let go.
Bytes TiffRepairLongAndShortInTurn(uint32_t n) {
  const uint32_t directories = n / 8;
  std::vector<ChainedDirectory> chain;
  for (uint32_t k = 0; k < directories; ++k) chain.push_back({k, k % 2 == 0 ? directories + 1 : 1});
  return TiffDirectoriesInOrder(chain);
}

// Two runs of n / 8 overlapping directories of n / 8 entries, the second far
// past the first at the same alignment, the chain taking one from each in turn.
Bytes TiffRepairTwoRunsInTurn(uint32_t n) {
  const uint32_t directories = n / 8;
  const uint32_t second = 2 * directories + 1;
  std::vector<ChainedDirectory> chain;
  for (uint32_t k = 0; k < directories; ++k) {
    chain.push_back({k, directories});
    chain.push_back({second + k, directories});
  }
  return TiffDirectoriesInOrder(chain);
}

Bytes PnmLongComments(uint32_t n) {
  return TextBytes("P5\n") + Repeated(TextBytes("#" + std::string(30, 'x') + "\n"), n) + TextBytes("4 4\n255\n") +
         Bytes(16, 0);
}

// One walk over data that repeats a piece n times: the counts at three
// lengths must stay within readsPerByte of the length, so the ratio is flat.
struct Walk {
  std::string name;
  Bytes (*make)(uint32_t n);
  QueryRequest request;
  const char* code;    // the type code the query reports
  int32_t imageCount;  // the ImageCount reported; 0: not looked at
};

TEST(ReadCount, WalksReadEachByteABoundedNumberOfTimes) {
  const QueryRequest identify = Wanting(VLM_FOUND_TYPE);
  const QueryRequest count = Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT);
  const QueryRequest repair = count.WithFlags(VLM_QUERY_TIFF_REPAIR_OFFSETS);
  const Walk walks[] = {
      // Each include searched the whole group: 347 reads per byte at 26 KB, 5,540 at 416 KB.
      {"MO:DCA includes of images no group holds", ModcaIncludesOfMissingImages, identify, "MDCA", 1},
      {"MO:DCA pages before the one asked for", ModcaManyPages, identify.WithImage(UINT32_MAX), "MDCA", 0},
      {"IOCA parameters of a bare segment", IocaManyParameters, identify, "IOCA", 0},
      {"IOCA content over many IPD fields", IocaContentOverManyFields, identify, "MDCA", 0},
      {"GIF extensions of short sub-blocks", GifManyExtensions, identify, "GIFN", 0},
      {"JPEG segments after fill bytes", JpegManySegments, identify, "JPEG", 0},
      {"JPEG 2000 segments", Jpeg2000ManySegments, identify, "J2K ", 0},
      {"WSQ segments", WsqManySegments, identify, "WSQ ", 0},
      {"PNM comments", PnmLongComments, identify, "PGM ", 0},
      {"TIFF directories", TiffManyDirectories, count, "TIFu", 0},
      {"TIFF directories, repair", TiffManyDirectories, repair, "TIFu", 0},
      {"TIFF two distant runs in turn", TiffRepairTwoRunsInTurn, count, "TIFu", 0},
      // Read whole at every visit: 32 reads per byte at 3 KB, 500 at 48 KB.
      {"TIFF repair, long and short directories in turn", TiffRepairLongAndShortInTurn, repair, "TIFu", -1},
      // Read whole at every visit: 63 reads per byte at 6 KB, 1,000 at 96 KB.
      {"TIFF repair, two distant runs in turn", TiffRepairTwoRunsInTurn, repair, "TIFu", -1},
  };
  for (const Walk& w : walks) {
    for (uint32_t n : {1000u, 4000u, 16000u}) {
      SCOPED_TRACE(w.name + ", n " + std::to_string(n));
      const Bytes bytes = w.make(n);
      QueryOutcome outcome;
      const uint64_t taken = BytesTakenBy(bytes, w.request, &outcome);
      EXPECT_EQ(TypeCodeText(outcome.parm.Head.biCompression), w.code);
      if (w.imageCount != 0) {
        EXPECT_EQ(outcome.parm.ImageCount, w.imageCount);
      }
      EXPECT_LE(taken, kReadsPerByte * bytes.size()) << bytes.size() << " bytes, " << taken / bytes.size() << " a byte";
    }
  }
}

}  // namespace
