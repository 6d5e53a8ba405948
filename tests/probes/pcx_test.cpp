// The PCX and DCX probe through the real query: every accepted layout from
// encoder-written files, the palette from the header and from the end of the
// file, the DCX page table and its page selection, and the three ways a
// damaged or short file ends (not PCX, cut short, rejected).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

constexpr uint32_t kHeaderFound = found::kPlainHeader;
constexpr uint32_t kWithPalette = kHeaderFound | VLM_FOUND_COLOR_TABLE;

// Header offsets.
constexpr size_t kEncodingAt = 2, kBitsAt = 3, kXminAt = 4, kYminAt = 6, kXmaxAt = 8, kYmaxAt = 10, kPaletteAt = 16,
                 kPlanesAt = 65;
// One mark byte followed by 256 colours of 3 bytes: 1 + 768. The colours themselves therefore
// start 768 bytes before the end.
constexpr size_t kTrailingPaletteBytes = 769;

// Page offsets in three_pages.dcx: an 8-bit page, a 1-bit page, an 8-bit
// page with other colours.
constexpr size_t kPage1 = 4100, kPage2 = 5077, kPage3 = 5989;

// Overwrites in place and never grows the vector, so offset + 1 must already be a valid index.
void PutWordLE(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Low word first, so all four bytes end up in little-endian order. The same precondition holds,
// for offset + 3.
void PutDwordLE(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  PutWordLE(bytes, offset, static_cast<uint16_t>(value));
  PutWordLE(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// gtest failures unless ColorTable holds `entries` entries of red, green,
// blue triples found at `rgb` in the file, turned into blue, green, red, 0.
void ExpectPalette(const ParmBlock& p, const uint8_t* rgb, uint32_t entries) {
  // With 0 entries nothing is compared, which is how truecolour cases pass through. The first
  // mismatch leaves this function only; the calling test goes on with its next check.
  for (uint32_t i = 0; i < entries; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const VlmRgbQuad& quad = p.ColorTable[i];
    ASSERT_EQ(quad.rgbRed, rgb[3 * i]);
    ASSERT_EQ(quad.rgbGreen, rgb[3 * i + 1]);
    ASSERT_EQ(quad.rgbBlue, rgb[3 * i + 2]);
    ASSERT_EQ(quad.rgbReserved, 0);
  }
}

// Builds a DCX file: the magic, the given table entries, then the pages. An
// entry kPageOffset + k stands for the offset of page k.
constexpr uint32_t kPageOffset = 0xF0000000u;

// Page offsets are worked out before anything is written, because the table precedes the pages it
// points to. Pages are stored in the order given, whatever order the entries name them in. No
// closing 0 entry is added, so a caller that wants one must list it. Values from 0xF0000000 up are
// taken as page references and must name an existing page; lower ones, 0x80000000 included, are
// written unchanged.
std::vector<uint8_t> BuildDcx(const std::vector<uint32_t>& entries, const std::vector<std::vector<uint8_t>>& pages) {
  std::vector<uint8_t> file = {0xB1, 0x68, 0xDE, 0x3A};
  std::vector<uint32_t> offsets;
  // The magic and the table come first: with three entries the first page lies at 4 + 12 = 16.
  uint32_t at = static_cast<uint32_t>(4 + 4 * entries.size());
  for (const std::vector<uint8_t>& page : pages) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(page.size());
  }
  for (uint32_t entry : entries) {
    const bool pageRef = entry >= kPageOffset;
    // Makes room first, since PutDwordLE only overwrites existing bytes.
    file.resize(file.size() + 4);
    PutDwordLE(file, file.size() - 4, pageRef ? offsets[entry - kPageOffset] : entry);
  }
  for (const std::vector<uint8_t>& page : pages) file.insert(file.end(), page.begin(), page.end());
  return file;
}

// The expected description of one file. Bit count and colours describe the reported bitmap, not
// the stored layout: packed 2-bit and 3-plane images are both reported as 4 bits with 16 colours,
// while their palettes have only 4 and 8 entries. The raster size counts rows padded to 4 bytes:
// 20 pixels at 4 bits take 10 bytes, padded to 12, and 5 rows give 60.
struct LayoutCase {
  const char* file;
  const char* code;
  int32_t width;
  // Kept positive here; the tests compare against its negative, the bitmap convention for rows
  // stored top to bottom.
  int32_t height;
  uint16_t bitCount;
  uint32_t colours;
  uint32_t sizeImage;
  uint32_t paletteEntries;  // 0: no palette even when wanted
  // Chooses where the expected colours are read from: the last 768 bytes of the file, or offset 16
  // of the header.
  bool paletteAtEnd = false;
};

// clang-format off
const LayoutCase kLayoutCases[] = {
    {.file = "mono_16x4.pcx", .code = "PCX1", .width = 16, .height = 4, .bitCount = 1, .colours = 2,
     .sizeImage = 16, .paletteEntries = 2},
    {.file = "packed2_20x5.pcx", .code = "PCX2", .width = 20, .height = 5, .bitCount = 4, .colours = 16,
     .sizeImage = 60, .paletteEntries = 4},
    {.file = "planes3_20x5.pcx", .code = "PCX3", .width = 20, .height = 5, .bitCount = 4, .colours = 16,
     .sizeImage = 60, .paletteEntries = 8},
    {.file = "planes4_20x5.pcx", .code = "PCX4", .width = 20, .height = 5, .bitCount = 4, .colours = 16,
     .sizeImage = 60, .paletteEntries = 16},
    {.file = "palette8_20x5.pcx", .code = "PCX8", .width = 20, .height = 5, .bitCount = 8, .colours = 256,
     .sizeImage = 100, .paletteEntries = 256, .paletteAtEnd = true},
    {.file = "truecolour_20x5.pcx", .code = "PCXT", .width = 20, .height = 5, .bitCount = 24, .colours = 0,
     .sizeImage = 300, .paletteEntries = 0},
};
// clang-format on

}  // namespace

TEST(PcxProbe, DescribesEveryLayoutWithItsPalette) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(std::string("pcx/") + c.file);
    // Created after the file is loaded, so the vector's own allocation is not counted and only the
    // query has to do without the heap.
    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(bytes, Wanting(kWithPalette));
    EXPECT_EQ(watch.count(), 0);
    const ParmBlock& p = o.parm;
    // A truecolour image has no palette: the wanted bit stays missing.
    EXPECT_EQ(o.result, c.paletteEntries != 0 ? 1 : 0);
    // A missing wanted fact lowers the result to 0 but is no error, so the status is OK for
    // truecolour too.
    EXPECT_EQ(p.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), c.code);
    EXPECT_EQ(p.QueryFound, c.paletteEntries != 0 ? kWithPalette : kHeaderFound);
    EXPECT_EQ(p.Head.biSize, 40u);
    EXPECT_EQ(p.Head.biWidth, c.width);
    EXPECT_EQ(p.Head.biHeight, -c.height);
    EXPECT_EQ(p.Head.biPlanes, 1);
    EXPECT_EQ(p.Head.biBitCount, c.bitCount);
    EXPECT_EQ(p.Head.biClrUsed, c.colours);
    EXPECT_EQ(p.Head.biClrImportant, c.colours);
    EXPECT_EQ(p.Head.biSizeImage, c.sizeImage);
    EXPECT_EQ(p.Head.biXPelsPerMeter, 0);
    EXPECT_EQ(p.ImageCount, 1);
    EXPECT_EQ(p.StreamLength, 0u);
    EXPECT_EQ(p.QueryFlags, 0u);
    const uint8_t* rgb = c.paletteAtEnd ? &bytes[bytes.size() - 768] : &bytes[kPaletteAt];
    ExpectPalette(p, rgb, c.paletteEntries);
    // The entry just past the palette must still be zero. For truecolour that is entry 0, so
    // nothing may have been written there.
    EXPECT_EQ(p.ColorTable[c.paletteEntries].rgbRed | p.ColorTable[c.paletteEntries].rgbBlue, 0);
  }
}

TEST(PcxProbe, EveryFixtureSweepsClean) {
  // Without InputComplete no trailing palette is looked for, so a prefix of an
  // 8-bit file is a clean refusal; with it the palette is read across every
  // wrap point.
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(std::string("pcx/") + c.file);
    ExpectCleanSweeps(bytes, Wanting(kWithPalette).Partial());
    ExpectSameAtEveryWrapPoint(bytes, Wanting(kWithPalette));
  }
  // A layout the probe refuses must be refused cleanly at all lengths as well.
  ExpectCleanSweeps(Fixture("pcx/planes2_unsupported_20x5.pcx"), Wanting(kWithPalette));
}

// Only the entries the layout has are written; the rest of ColorTable, and
// ImageNumber, keep what the caller left in them.
TEST(PcxProbe, WritesOnlyThePaletteEntriesOfTheLayout) {
  const struct {
    const char* file;
    uint32_t entries;
  } cases[] = {{"planes3_20x5.pcx", 8}, {"palette8_20x5.pcx", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(std::string("pcx/") + c.file);
    ParmBlock parm = ZeroParm();
    TestQueue queue(bytes);
    queue.AttachTo(&parm);
    parm.QueryWanted = kWithPalette;
    // Needed by the 8-bit file, whose colours are looked for at the end only when the input is
    // known to be whole. The 3-plane file has its colours in the header.
    parm.InputFlags = VLM_INPUT_COMPLETE;
    parm.ImageNumber = 5;  // a plain PCX file is one image, whatever is asked for
    // Replaces the zeros from ZeroParm, so an entry the query cleared can be told from one it
    // never touched.
    memset(parm.ColorTable, 0xA5, sizeof parm.ColorTable);
    EXPECT_EQ(VelmoraQuery(&parm), 1);
    EXPECT_EQ(parm.ImageNumber, 5u);
    EXPECT_EQ(parm.ImageCount, 1);
    // The last entry of the layout was written: its reserved byte went from 0xA5 to 0. The loop
    // below then starts at the very next entry.
    EXPECT_EQ(parm.ColorTable[c.entries - 1].rgbReserved, 0);
    for (uint32_t i = c.entries; i < VLM_COLOR_TABLE_ENTRIES; ++i) {
      ASSERT_EQ(parm.ColorTable[i].rgbRed, 0xA5) << "entry " << i;
      ASSERT_EQ(parm.ColorTable[i].rgbReserved, 0xA5) << "entry " << i;
    }
  }
}

// Width and height come from the bounds; the raster size has rows padded to
// 4 bytes, and a raster that does not fit 32 bits rejects the header.
TEST(PcxProbe, SizesFromTheBounds) {
  // Bounds are inclusive, so width is xmax - xmin + 1: 7 to 7 is one pixel, and 1 to 447 is 447
  // pixels, 56 bytes a row at 1 bit. The large cases sit on either side of the 32-bit limit. At 8
  // bits, 65536 x 65535 is 4294901760 and fits, while one more row makes exactly 2^32 and is
  // rejected. At 24 bits a row takes 196608 bytes: 21845 rows give the same 4294901760, and 21846
  // rows are too many.
  const struct {
    const char* file;
    uint16_t xmin, ymin, xmax, ymax;
    int32_t result;
    int32_t status;
    int32_t width, height;
    uint32_t sizeImage;
  } cases[] = {
      {"mono_16x4.pcx", 0, 0, 639, 479, 1, VLM_STATUS_OK, 640, 480, 38400},
      {"mono_16x4.pcx", 1, 1, 447, 144, 1, VLM_STATUS_OK, 447, 144, 56 * 144},
      {"mono_16x4.pcx", 7, 9, 7, 9, 1, VLM_STATUS_OK, 1, 1, 4},
      {"mono_16x4.pcx", 0, 0, 0xFFFF, 0xFFFF, 1, VLM_STATUS_OK, 65536, 65536, 8192u * 65536},
      {"planes4_20x5.pcx", 0, 0, 0xFFFF, 0xFFFF, 1, VLM_STATUS_OK, 65536, 65536, 32768u * 65536},
      {"palette8_20x5.pcx", 0, 0, 0xFFFF, 0xFFFE, 1, VLM_STATUS_OK, 65536, 65535, 65536u * 65535},
      {"palette8_20x5.pcx", 0, 0, 0xFFFF, 0xFFFF, 0, VLM_STATUS_INVALID_HEADER, 0, 0, 0},
      {"truecolour_20x5.pcx", 0, 0, 0xFFFF, 21844, 1, VLM_STATUS_OK, 65536, 21845, 196608u * 21845},
      {"truecolour_20x5.pcx", 0, 0, 0xFFFF, 21845, 0, VLM_STATUS_INVALID_HEADER, 0, 0, 0},
      {"mono_16x4.pcx", 10, 0, 9, 3, 0, VLM_STATUS_INVALID_HEADER, 0, 0, 0},
      {"mono_16x4.pcx", 0, 4, 15, 3, 0, VLM_STATUS_INVALID_HEADER, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.xmax) + "x" + std::to_string(c.ymax));
    std::vector<uint8_t> bytes = Fixture(std::string("pcx/") + c.file);
    // Only the bounds change; the image data stays that of the small picture. The expected sizes
    // therefore depend on the header alone, and a 65536-pixel image needs no large file.
    PutWordLE(bytes, kXminAt, c.xmin);
    PutWordLE(bytes, kYminAt, c.ymin);
    PutWordLE(bytes, kXmaxAt, c.xmax);
    PutWordLE(bytes, kYmaxAt, c.ymax);
    const QueryOutcome o = RunQueryOn(bytes, Wanting(kHeaderFound));
    const ParmBlock& p = o.parm;
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(p.Status, c.status);
    // The type is reported even when the size is then rejected, because the layout is recognised
    // whatever the bounds say.
    EXPECT_EQ(p.QueryFound & VLM_FOUND_TYPE, uint32_t{VLM_FOUND_TYPE});
    if (c.result == 1) {
      EXPECT_EQ(p.Head.biWidth, c.width);
      EXPECT_EQ(p.Head.biHeight, -c.height);
      EXPECT_EQ(p.Head.biSizeImage, c.sizeImage);
    } else {
      // After a rejection the type is the only fact reported, so a caller must not use width,
      // height or image count.
      EXPECT_EQ(p.QueryFound, uint32_t{VLM_FOUND_TYPE});
    }
  }
}

TEST(PcxProbe, DamagedOrShortHeaders) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  // Both helpers return an edit that captures its numbers by value, so it stays valid after the
  // helper has returned and can be stored in the table.
  const auto cut = [](size_t length) { return [length](std::vector<uint8_t>& b) { b.resize(length); }; };
  const auto layout = [](uint8_t planes, uint8_t bits) {
    return [planes, bits](std::vector<uint8_t>& b) {
      b[kPlanesAt] = planes;
      b[kBitsAt] = bits;
    };
  };
  const struct {
    const char* name;
    Edit edit;
    int32_t result;
    int32_t status;
  } cases[] = {
      {"manufacturer 0x0B", [](std::vector<uint8_t>& b) { b[0] = 0x0B; }, 0, VLM_STATUS_NOT_IDENTIFIED},
      {"encoding 0", [](std::vector<uint8_t>& b) { b[kEncodingAt] = 0; }, 0, VLM_STATUS_NOT_IDENTIFIED},
      {"1 plane of 4 bits", layout(1, 4), 0, VLM_STATUS_NOT_IDENTIFIED},
      {"2 planes of 8 bits", layout(2, 8), 0, VLM_STATUS_NOT_IDENTIFIED},
      {"4 planes of 8 bits", layout(4, 8), 0, VLM_STATUS_NOT_IDENTIFIED},
      {"0 planes", layout(0, 1), 0, VLM_STATUS_NOT_IDENTIFIED},
      {"3 bytes", cut(3), 0, VLM_STATUS_NOT_IDENTIFIED},
      {"69 header bytes", cut(69), 0, VLM_STATUS_NOT_IDENTIFIED},
      // The header palette and the planes lie within the 70 bytes read.
      {"70 header bytes", cut(70), 1, VLM_STATUS_OK},
  };
  // A 3-plane, 1-bit file, so the layout edits start from an accepted combination and each case
  // damages one thing only.
  const std::vector<uint8_t> original = Fixture("pcx/planes3_20x5.pcx");
  for (const auto& c : cases) {
    // A fresh copy for each case, so edits do not add up.
    std::vector<uint8_t> bytes = original;
    c.edit(bytes);
    // The palette is wanted here as well, so the 70-byte case passes only if its 8 colours were
    // read: they lie at 16 to 39, well inside the header. A null code means no type may be
    // reported.
    ExpectOutcomes({{c.name, bytes, c.status, c.result == 1 ? "PCX3" : nullptr, c.result}}, Wanting(kWithPalette));
  }
  const QueryOutcome unsupported = RunQueryOn(Fixture("pcx/planes2_unsupported_20x5.pcx"));
  EXPECT_EQ(unsupported.result, 0);
  EXPECT_EQ(unsupported.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
}

// The 256-colour block is looked for 769 bytes before the end only when the
// queue holds the whole file.
TEST(PcxProbe, TrailingPaletteOfA256ColourImage) {
  const std::vector<uint8_t> original = Fixture("pcx/palette8_20x5.pcx");
  // Each case that loses the palette still expects status OK and type PCX8, with result 0 only
  // when the palette was wanted. The one appended byte shifts the place looked at, so the mark is
  // no longer 769 bytes from the end. In the last case the file is the 128-byte header plus the
  // final 641 bytes, 769 in all: the place looked at is then byte 0 of the header, which is no
  // mark.
  const struct {
    const char* name;
    uint8_t inputFlags;
    uint32_t wanted;
    std::function<void(std::vector<uint8_t>&)> edit;
    int32_t result;
    int32_t status;
    uint32_t found;
  } cases[] = {
      {"whole file", VLM_INPUT_COMPLETE, kWithPalette, nullptr, 1, VLM_STATUS_OK, kWithPalette},
      {"not known to be whole", 0, kWithPalette, nullptr, 0, VLM_STATUS_OK, kHeaderFound},
      {"palette not wanted", VLM_INPUT_COMPLETE, kHeaderFound, nullptr, 1, VLM_STATUS_OK, kHeaderFound},
      {"no mark byte", VLM_INPUT_COMPLETE, kWithPalette,
       [](std::vector<uint8_t>& b) { b[b.size() - kTrailingPaletteBytes] = 0x0D; }, 0, VLM_STATUS_OK, kHeaderFound},
      {"one byte past the block", VLM_INPUT_COMPLETE, kWithPalette, [](std::vector<uint8_t>& b) { b.push_back(0); }, 0,
       VLM_STATUS_OK, kHeaderFound},
      // A whole file too short to end with the block has none.
      {"whole file shorter than the block", VLM_INPUT_COMPLETE, kWithPalette,
       [](std::vector<uint8_t>& b) { b.resize(kTrailingPaletteBytes - 1); }, 0, VLM_STATUS_OK, kHeaderFound},
      {"whole file exactly the block", VLM_INPUT_COMPLETE, kWithPalette,
       [](std::vector<uint8_t>& b) { b.erase(b.begin() + 128, b.end() - (kTrailingPaletteBytes - 128)); }, 0,
       VLM_STATUS_OK, kHeaderFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = original;
    // An empty function means the file is used unedited.
    if (c.edit) c.edit(bytes);
    QueryRequest request = Wanting(c.wanted);
    // Set after Wanting so that the case alone decides whether the queue counts as holding the
    // whole file.
    request.inputFlags = c.inputFlags;
    const QueryOutcome o = RunQueryOn(bytes, request);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.parm.Status, c.status);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), "PCX8");
    EXPECT_EQ(o.parm.QueryFound, c.found);
    if (c.found & VLM_FOUND_COLOR_TABLE) {
      // Compares with the edited bytes, the ones the query actually saw.
      ExpectPalette(o.parm, &bytes[bytes.size() - 768], 256);
    }
    // Repeated for the failing cases too: a palette that is refused must be refused the same way
    // wherever the queue wraps.
    ExpectSameAtEveryWrapPoint(bytes, request);
  }
}

TEST(DcxProbe, SelectsThePageByImageNumber) {
  const std::vector<uint8_t> bytes = Fixture("pcx/three_pages.dcx");
  // Pages count from 1, and 0 selects the first page as well, so the first two cases agree. The
  // last case asks for page 2 through the query image number and still gets page 1.
  const struct {
    uint32_t imageNumber;
    uint32_t queryImageNumber;  // not consulted
    const char* code;
    int32_t width, height;
  } cases[] = {
      {0, 0, "PCX8", 20, 5}, {1, 0, "PCX8", 20, 5}, {2, 0, "PCX1", 16, 4}, {3, 0, "PCX8", 20, 5}, {0, 2, "PCX8", 20, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("image " + std::to_string(c.imageNumber) + ", query image " + std::to_string(c.queryImageNumber));
    // A caller's option bit stays.
    const QueryRequest request = Wanting(kHeaderFound)
                                     .WithImage(c.imageNumber)
                                     .WithQueryImage(c.queryImageNumber)
                                     .WithFlags(VLM_QUERY_GIF_COMPACT_DEPTH);
    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(bytes, request);
    EXPECT_EQ(watch.count(), 0);
    const ParmBlock& p = o.parm;
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(p.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), c.code);
    EXPECT_EQ(p.QueryFound, kHeaderFound);
    // The query adds the container flag to the caller's flags and does not replace them.
    EXPECT_EQ(p.QueryFlags, uint32_t{VLM_QUERY_DCX_CONTAINER | VLM_QUERY_GIF_COMPACT_DEPTH});
    EXPECT_EQ(p.ImageCount, 3);
    // The caller's number is left as it was: a request for image 0 is not turned into 1.
    EXPECT_EQ(p.ImageNumber, c.imageNumber);
    EXPECT_EQ(p.Head.biWidth, c.width);
    EXPECT_EQ(p.Head.biHeight, -c.height);
  }
  // A page beyond the table: the file is not taken as DCX at all.
  const QueryOutcome beyond = RunQueryOn(bytes, Wanting(kHeaderFound).WithImage(4));
  EXPECT_EQ(beyond.result, 0);
  EXPECT_EQ(beyond.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  // Nothing is left behind by the failed attempt: no facts and no container flag, unlike a damaged
  // page, which keeps the flag.
  EXPECT_EQ(beyond.parm.QueryFound, 0u);
  EXPECT_EQ(beyond.parm.QueryFlags, 0u);
}

// A 256-colour page's block ends that page, just before the next one; only
// the last page's block ends the file.
TEST(DcxProbe, EachPageGetsItsOwnPalette) {
  const std::vector<uint8_t> bytes = Fixture("pcx/three_pages.dcx");
  // Guards the test itself: with equal colours, a query that read the end of the file for page 1
  // would pass unnoticed.
  ASSERT_NE(memcmp(&bytes[kPage2 - 768], &bytes[bytes.size() - 768], 768), 0) << "pages 1 and 3 share colours";
  // Page 1 runs from 4100 to 5076, so its 768 colour bytes end just before page 2 at 5077. Page 2
  // has 1 bit, and its two colours come from offset 16 of its own header, counted from the start
  // of the page and not of the file.
  const struct {
    uint32_t imageNumber;
    const uint8_t* rgb;
    uint32_t entries;
  } cases[] = {
      {1, &bytes[kPage2 - 768], 256},
      {2, &bytes[kPage2 + kPaletteAt], 2},
      {3, &bytes[bytes.size() - 768], 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("image " + std::to_string(c.imageNumber));
    const QueryRequest request = Wanting(kWithPalette).WithImage(c.imageNumber);
    const QueryOutcome o = RunQueryOn(bytes, request);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.QueryFound, kWithPalette);
    ExpectPalette(o.parm, c.rgb, c.entries);
    // Page ends lie in the middle of the file here, so the sweep also covers wraps inside a block
    // that is followed by more data.
    ExpectSameAtEveryWrapPoint(bytes, request);
  }
}

TEST(DcxProbe, DamagedPagesAfterIdentification) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const auto cut = [](size_t length) { return [length](std::vector<uint8_t>& b) { b.resize(length); }; };
  // The code shows how far the query got. DCXZ means the table was accepted but the page header
  // was not; PCX1 means the page's layout was known and only its bounds failed. A page cut after
  // 40 bytes is truncated, while one with only 3 bytes left makes the whole file unidentified. The
  // table cut at 10 bytes holds one full entry and half of the second, and is refused although
  // page 1 is asked for.
  const struct {
    const char* name;
    uint32_t imageNumber;
    Edit edit;
    int32_t status;
    const char* code;  // nullptr: not identified
  } cases[] = {
      {"manufacturer 0x0B", 2, [](std::vector<uint8_t>& b) { b[kPage2] = 0x0B; }, VLM_STATUS_INVALID_HEADER, "DCXZ"},
      {"encoding 0", 2, [](std::vector<uint8_t>& b) { b[kPage2 + kEncodingAt] = 0; }, VLM_STATUS_INVALID_HEADER,
       "DCXZ"},
      {"2 planes of 1 bit", 2, [](std::vector<uint8_t>& b) { b[kPage2 + kPlanesAt] = 2; }, VLM_STATUS_INVALID_HEADER,
       "DCXZ"},
      {"Xmax below Xmin", 2,
       [](std::vector<uint8_t>& b) {
         // Xmax becomes 0 and the low byte of Xmin 1, so Xmin is at least 1 and the width would be
         // 0 or less.
         PutWordLE(b, kPage2 + kXmaxAt, 0);
         b[kPage2 + kXminAt] = 1;
       },
       VLM_STATUS_INVALID_HEADER, "PCX1"},
      {"header cut after 40 bytes", 3, cut(kPage3 + 40), VLM_STATUS_TRUNCATED, "DCXZ"},
      {"header cut after 3 bytes", 3, cut(kPage3 + 3), VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"table cut short", 1, cut(10), VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"magic byte", 1, [](std::vector<uint8_t>& b) { b[3] = 0x3B; }, VLM_STATUS_NOT_IDENTIFIED, nullptr},
  };
  const std::vector<uint8_t> original = Fixture("pcx/three_pages.dcx");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = original;
    c.edit(bytes);
    const QueryRequest request = Wanting(kHeaderFound).WithImage(c.imageNumber);
    ExpectOutcomes({{c.name, bytes, c.status, c.code}}, request);
    if (c.code != nullptr) {
      // A rejected or truncated page still counts as part of a container, so the flag must be set
      // on these failures too.
      EXPECT_EQ(RunQueryOn(bytes, request).parm.QueryFlags, uint32_t{VLM_QUERY_DCX_CONTAINER}) << c.name;
    }
  }
}

// Tables no encoder writes, built around two real pages.
TEST(DcxProbe, TableWalk) {
  const std::vector<uint8_t> mono = Fixture("pcx/mono_16x4.pcx");
  const std::vector<uint8_t> truecolour = Fixture("pcx/truecolour_20x5.pcx");
  // Placeholders that BuildDcx replaces by real offsets. Page 1 is the 1-bit file and page 2 the
  // truecolour one, so the reported code tells which page was chosen.
  const uint32_t page1 = kPageOffset, page2 = kPageOffset + 1;
  // Image numbers follow table order, not file order: with page 2 listed first, image 1 is the
  // truecolour page. Repeated entries count separately, which gives 3 images from 2 pages. With
  // two entries and no 0, the table fills bytes 4 to 11 and the first page starts at 12, where the
  // walk stops. A bad second entry spoils the file even when image 1 is asked for. An entry equal
  // to its own position is accepted: 4, stored at 4, passes the walk and fails only as a page
  // header.
  const struct {
    const char* name;
    std::vector<uint32_t> entries;
    uint32_t imageNumber;
    int32_t status;
    const char* code;  // nullptr: not identified
    // Compared only for cases with status OK; the 0 in the other rows is not checked.
    int32_t imageCount;
  } cases[] = {
      {"two pages", {page1, page2, 0}, 2, VLM_STATUS_OK, "PCXT", 2},
      // The table ends where its next entry would be the first page's bytes.
      {"no 0 entry before the first page", {page1, page2}, 1, VLM_STATUS_OK, "PCX1", 2},
      {"pages listed out of order", {page2, page1, 0}, 1, VLM_STATUS_OK, "PCXT", 2},
      {"an entry repeated", {page1, page1, page2, 0}, 3, VLM_STATUS_OK, "PCXT", 3},
      // The second entry lies below its own position 8.
      {"entry into the table", {page1, 4, 0}, 1, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0},
      {"negative entry", {page1, 0x80000000u, 0}, 1, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0},
      {"empty table", {0, page1}, 1, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0},
      {"page past the data", {page1, 100000, 0}, 2, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0},
      // Offset 4 is the table itself; its bytes are no PCX header.
      {"page at the table", {4, 0}, 1, VLM_STATUS_INVALID_HEADER, "DCXZ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = BuildDcx(c.entries, {mono, truecolour});
    const QueryOutcome o = RunQueryOn(bytes, Wanting(kHeaderFound).WithImage(c.imageNumber));
    EXPECT_EQ(o.result, c.status == VLM_STATUS_OK ? 1 : 0);
    EXPECT_EQ(o.parm.Status, c.status);
    if (c.code != nullptr) {
      EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), c.code);
    } else {
      // A table that is refused must leave no fact reported, not even the type.
      EXPECT_EQ(o.parm.QueryFound, 0u);
    }
    if (c.status == VLM_STATUS_OK) {
      EXPECT_EQ(o.parm.ImageCount, c.imageCount);
    }
    ExpectSameAtEveryWrapPoint(bytes, Wanting(kHeaderFound).WithImage(c.imageNumber));
  }
}

TEST(DcxProbe, SweepsClean) {
  const std::vector<uint8_t> bytes = Fixture("pcx/three_pages.dcx");
  // Page 2 has its colours in its header, so a cut file marked as whole cannot mislead the palette
  // search.
  ExpectCleanSweeps(bytes, Wanting(kWithPalette).WithImage(2));
  // Page 3 has its colours at the end of the file. The prefixes are therefore passed as partial
  // input, for which no trailing palette is looked for.
  ExpectCleanAtEveryPrefix(bytes, Wanting(kWithPalette).WithImage(3).Partial());
}
