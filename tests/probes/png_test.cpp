// The PNG probe through the real query: every accepted colour type and bit
// depth from encoder-written files, the RawLayout record, and the three ways a
// damaged or short file ends (not PNG, cut short, rejected).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

constexpr uint32_t kPngFound = VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT |
                               VLM_FOUND_RAW_LAYOUT | VLM_FOUND_IMAGE_COUNT;  // 0x42036

// Writes the highest byte first, as PNG stores its numbers: 12 becomes 00 00 00 0C. There is no
// bounds check, so all four bytes from offset on must already exist in the vector.
void PutDwordBE(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// IHDR field offsets in the file.
constexpr size_t kLengthAt = 8, kTypeAt = 12, kWidthAt = 16, kHeightAt = 20, kDepthAt = 24, kColourAt = 25, kCrcAt = 29;

// One fixture and what the query must report for it. bitCount covers the whole pixel, samples
// times depth, so rgb16.png has 3 * 16 = 48 and graya8.png 2 * 8 = 16.
struct PngCase {
  const char* file;
  int32_t width;
  int32_t height;
  uint16_t bitCount;
  uint8_t format;
  uint16_t rowBytes;  // the RawLayout row size, read as unsigned
  // Set for greyscale with and without alpha; it selects the one ImageFlags bit the test expects.
  // Palette and colour files expect 0 there.
  bool grey = false;
  bool interlaced = false;
};

// clang-format off
const PngCase kPngCases[] = {
    // 33 bits round up to 8 bytes.
    {.file = "gray1_w33.png", .width = 33, .height = 5, .bitCount = 1, .format = 2, .rowBytes = 8, .grey = true},
    {.file = "gray2.png", .width = 9, .height = 4, .bitCount = 2, .format = 2, .rowBytes = 4, .grey = true},
    {.file = "gray4.png", .width = 9, .height = 4, .bitCount = 4, .format = 2, .rowBytes = 8, .grey = true},
    {.file = "gray8.png", .width = 9, .height = 4, .bitCount = 8, .format = 2, .rowBytes = 12, .grey = true},
    {.file = "gray16.png", .width = 9, .height = 4, .bitCount = 16, .format = 3, .rowBytes = 18, .grey = true},
    {.file = "rgb8_w3.png", .width = 3, .height = 2, .bitCount = 24, .format = 4, .rowBytes = 12},
    {.file = "rgb16.png", .width = 5, .height = 3, .bitCount = 48, .format = 4, .rowBytes = 30},
    {.file = "rgb8_interlaced.png", .width = 9, .height = 9, .bitCount = 24, .format = 4, .rowBytes = 28,
     .interlaced = true},
    {.file = "palette1.png", .width = 10, .height = 3, .bitCount = 1, .format = 1, .rowBytes = 4},
    {.file = "palette2.png", .width = 10, .height = 3, .bitCount = 2, .format = 1, .rowBytes = 4},
    {.file = "palette4.png", .width = 10, .height = 3, .bitCount = 4, .format = 1, .rowBytes = 8},
    {.file = "palette8_100x50.png", .width = 100, .height = 50, .bitCount = 8, .format = 1, .rowBytes = 100},
    {.file = "graya8.png", .width = 6, .height = 3, .bitCount = 16, .format = 18, .rowBytes = 12, .grey = true},
    {.file = "graya16.png", .width = 6, .height = 3, .bitCount = 32, .format = 18, .rowBytes = 24, .grey = true},
    {.file = "rgba8.png", .width = 6, .height = 3, .bitCount = 32, .format = 20, .rowBytes = 24},
    // Rows not rounded up to 4 bytes.
    {.file = "rgba16_w100.png", .width = 100, .height = 2, .bitCount = 64, .format = 20, .rowBytes = 800},
    // RawLayout is a 16-bit record: the width wraps to 70000 - 65536 = 4464
    // and the row size is computed from it.
    {.file = "gray1_w70000.png", .width = 70000, .height = 1, .bitCount = 1, .format = 2, .rowBytes = 560,
     .grey = true},
    // 80000-byte rows keep their low 16 bits (80000 - 65536).
    {.file = "rgba8_w20000.png", .width = 20000, .height = 1, .bitCount = 32, .format = 20, .rowBytes = 14464},
};
// clang-format on

}  // namespace

TEST(PngProbe, DescribesEveryColourTypeAndDepth) {
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(std::string("png/") + c.file);
    // Starts after the fixture is loaded, and its count is read straight after the query, so only
    // allocations made around the query itself are counted.
    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(bytes, Wanting(kPngFound));
    EXPECT_EQ(watch.count(), 0);
    const ParmBlock& p = o.parm;
    // A failed ASSERT leaves the whole test, so the files after the failing one in the table are
    // not looked at.
    ASSERT_EQ(o.result, 1) << "Status " << p.Status;
    EXPECT_EQ(p.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), "PNG ");
    EXPECT_EQ(p.QueryFound, kPngFound);
    EXPECT_EQ(p.Head.biWidth, c.width);
    // Rows run from the top down, which Head shows by a negative height: 5 rows give -5. RawLayout
    // keeps the height positive and has RowOrder for the direction.
    EXPECT_EQ(p.Head.biHeight, -c.height);
    EXPECT_EQ(p.Head.biBitCount, c.bitCount);
    EXPECT_EQ(p.Head.biPlanes, 0);
    EXPECT_EQ(p.Head.biSizeImage, 0u);
    EXPECT_EQ(p.ImageFlags, c.grey ? uint32_t{VLM_IMAGE_GREY_NO_PALETTE} : 0u);

    const VlmRawLayout& raw = p.RawLayout;
    EXPECT_EQ(raw.Layout0, 0);
    EXPECT_EQ(raw.Layout1, c.interlaced ? 2 : 0);
    EXPECT_EQ(raw.Layout2, 0);
    EXPECT_EQ(raw.RowOrder, 1);
    EXPECT_EQ(raw.PixelFormat, c.format);
    // The field is one byte wide. The deepest pixel in the table has 64 bits, so the cast loses
    // nothing for these files.
    EXPECT_EQ(raw.BitsPerPixel, static_cast<uint8_t>(c.bitCount));
    EXPECT_EQ(raw.Width, static_cast<uint16_t>(c.width));
    EXPECT_EQ(raw.Height, static_cast<uint16_t>(c.height));
    // Padding depends on the format. At 24 bits, 3 pixels take 9 bytes and round up to 12, while
    // at 48 bits 5 pixels stay at 30. For the 70000-pixel row the wrapped width of 4464 bits gives
    // 558 bytes, rounded up to 560.
    EXPECT_EQ(static_cast<uint16_t>(raw.BytesPerRow), c.rowBytes);
    EXPECT_EQ(raw.Extra, 0u);
  }
}

TEST(PngProbe, EveryFixtureSweepsClean) {
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.file);
    ExpectCleanSweeps(Fixture(std::string("png/") + c.file), Wanting(kPngFound));
  }
}

// Only IHDR is read: no palette, and fields the probe does not own keep what
// the caller left in them (an interlace byte, other ImageFlags bits, the
// colour table).
TEST(PngProbe, WritesOnlyItsOwnFields) {
  const std::vector<uint8_t> bytes = Fixture("png/palette8_100x50.png");
  // The block is built by hand here, because the marker values must be in place before the query
  // runs, and the queue has to be attached to it first.
  ParmBlock parm = ZeroParm();
  TestQueue queue(bytes);
  queue.AttachTo(&parm);
  parm.QueryWanted = kPngFound | VLM_FOUND_COLOR_TABLE;
  // The fixture is not interlaced, and the marker is neither 0 nor the 2 of an interlaced file. If
  // the probe wrote a 0 for "not interlaced", the check below would fail.
  parm.RawLayout.Layout1 = 0x55;
  parm.ImageFlags = 0x80;
  // Fills every byte of the table, so a single entry copied from the file's real palette would
  // show up in the loop at the end.
  memset(parm.ColorTable, 0xA5, sizeof parm.ColorTable);

  EXPECT_EQ(VelmoraQuery(&parm), 0);  // the palette was wanted but is not read
  EXPECT_EQ(parm.Status, VLM_STATUS_OK);
  EXPECT_EQ(parm.QueryFound, kPngFound);
  EXPECT_EQ(parm.RawLayout.Layout1, 0x55);
  EXPECT_EQ(parm.ImageFlags, 0x80u);
  for (const VlmRgbQuad& quad : parm.ColorTable) {
    ASSERT_EQ(quad.rgbRed, 0xA5);
    ASSERT_EQ(quad.rgbReserved, 0xA5);
  }
}

// The signature decides how a bad file ends. Damage within its 8 bytes leaves the file
// unidentified and without a type code; any later fault keeps the code "PNG " and reports the
// error in Status. A missing or wrong CRC changes nothing, since the query succeeds either way.
TEST(PngProbe, DamagedOrShortHeaders) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const std::vector<uint8_t> original = Fixture("png/rgb8_w3.png");
  // Every edit works on a fresh copy, so the cases do not add up and their order does not matter.
  const auto edited = [&original](const Edit& edit) {
    std::vector<uint8_t> bytes = original;
    edit(bytes);
    return bytes;
  };
  // Lengths must stay below the size of the fixture, as resize would otherwise append zeros. The
  // signature, chunk length and type fill 16 bytes and the IHDR data 13 more: 28 bytes drop only
  // the interlace byte, and 29 end just before the CRC.
  const auto cut = [](size_t length) { return [length](std::vector<uint8_t>& b) { b.resize(length); }; };
  // Both bytes are set together because a depth is only valid for certain colour types: 4 bits
  // suit greyscale and indexed images but not truecolour. The fixture itself has type 2 with 8
  // bits.
  const auto colourAndDepth = [](uint8_t colour, uint8_t depth) {
    return [colour, depth](std::vector<uint8_t>& b) {
      b[kColourAt] = colour;
      b[kDepthAt] = depth;
    };
  };
  ExpectOutcomes(
      {
          {"first signature byte", edited([](std::vector<uint8_t>& b) { b[0] = 0x88; }), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"last signature byte", edited([](std::vector<uint8_t>& b) { b[7] = 0x0D; }), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"7 bytes", edited(cut(7)), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"signature only", edited(cut(8)), VLM_STATUS_TRUNCATED, "PNG "},
          {"IHDR without its interlace byte", edited(cut(28)), VLM_STATUS_TRUNCATED, "PNG "},
          {"IHDR without its CRC", edited(cut(kCrcAt)), VLM_STATUS_OK, "PNG ", 1},
          {"wrong CRC", edited([](std::vector<uint8_t>& b) { b[kCrcAt] ^= 0xFF; }), VLM_STATUS_OK, "PNG ", 1},
          {"chunk length 12", edited([](std::vector<uint8_t>& b) { PutDwordBE(b, kLengthAt, 12); }),
           VLM_STATUS_INVALID_HEADER, "PNG "},
          {"first chunk not IHDR", edited([](std::vector<uint8_t>& b) { b[kTypeAt + 3] = 'r'; }),
           VLM_STATUS_INVALID_HEADER, "PNG "},
          {"truecolour of 4 bits", edited(colourAndDepth(2, 4)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"indexed of 16 bits", edited(colourAndDepth(3, 16)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"greyscale with alpha of 4 bits", edited(colourAndDepth(4, 4)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"greyscale of 3 bits", edited(colourAndDepth(0, 3)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"greyscale of 0 bits", edited(colourAndDepth(0, 0)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"colour type 1", edited(colourAndDepth(1, 8)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"colour type 5", edited(colourAndDepth(5, 8)), VLM_STATUS_INVALID_HEADER, "PNG "},
          {"colour type 7", edited(colourAndDepth(7, 8)), VLM_STATUS_INVALID_HEADER, "PNG "},
          // Head cannot carry a dimension above 2^31 - 1 (PNG allows none either).
          {"width 2^31", edited([](std::vector<uint8_t>& b) { PutDwordBE(b, kWidthAt, 0x80000000u); }),
           VLM_STATUS_INVALID_HEADER, "PNG "},
          {"height 2^32 - 1", edited([](std::vector<uint8_t>& b) { PutDwordBE(b, kHeightAt, 0xFFFFFFFFu); }),
           VLM_STATUS_INVALID_HEADER, "PNG "},
          // No image is empty: a size of 0 is a damaged header.
          {"height 0", edited([](std::vector<uint8_t>& b) { PutDwordBE(b, kHeightAt, 0); }), VLM_STATUS_INVALID_HEADER,
           "PNG "},
      },
      Wanting(kPngFound));
}

// Counterpart of the "width 2^31" case above: one less is the largest size that is accepted. Its
// negative still fits the signed height, and RawLayout keeps the low 16 bits of each dimension,
// 0xFFFF.
TEST(PngProbe, LargestDimensionsReachHeadWhole) {
  std::vector<uint8_t> bytes = Fixture("png/rgba16_w100.png");
  // The edits leave the stored CRC out of step with the header, which works here because the probe
  // accepts a wrong CRC.
  PutDwordBE(bytes, kWidthAt, 0x7FFFFFFFu);
  PutDwordBE(bytes, kHeightAt, 0x7FFFFFFFu);
  const QueryOutcome o = RunQueryOn(bytes, Wanting(kPngFound));
  ASSERT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.Head.biWidth, 0x7FFFFFFF);
  EXPECT_EQ(o.parm.Head.biHeight, -0x7FFFFFFF);
  EXPECT_EQ(o.parm.RawLayout.Width, 0xFFFF);
  EXPECT_EQ(o.parm.RawLayout.Height, 0xFFFF);
  // This fixture has 8 bytes a pixel, so the row size comes from the wrapped width: 8 * 65535 =
  // 524280, whose low 16 bits are 65528. That is above the signed 16-bit maximum, so both sides
  // are compared as unsigned.
  EXPECT_EQ(static_cast<uint16_t>(o.parm.RawLayout.BytesPerRow), static_cast<uint16_t>(8u * 0xFFFF));
}
