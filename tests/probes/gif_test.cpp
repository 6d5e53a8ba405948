// The GIF probe through the real query: encoder-written files for the first
// image's size, colours, interlacing and transparency, the global colour table,
// the compact depth option, and hand-made streams for what no encoder writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

// QueryFound is compared with this set for equality, so one bit too many fails as surely as one
// missing. The colour table bit is left out, since a test that wants the table adds it.
constexpr uint32_t kGifFound = VLM_FOUND_SIZE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES |
                               VLM_FOUND_BIT_COUNT | VLM_FOUND_TYPE | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_COLORS_USED |
                               VLM_FOUND_COLORS_IMPORTANT;  // 0x67F

// The expected answer for one fixture. Heights are kept positive here and negated where they are
// compared, as the probe reports rows top-down through a negative biHeight.
struct GifCase {
  const char* file;
  uint32_t code;
  int32_t width;
  int32_t height;
  // A table holds a power of two, so the file of 17 colours counts 32. The first image's own table
  // takes precedence: 16, not 256, for the file that has both.
  uint32_t colours;
  bool transparent;
  // Ten pixels take 10 bytes, padded to 12, and five rows make 60.
  uint32_t sizeImage;         // 8 bits per pixel, rows padded to 4 bytes
  // 1 bit for 2 colours, 4 bits for 4 to 16 and 8 above that; 4 colours take 4 bits, as no fixture
  // expects a depth of 2.
  uint16_t compactBits;       // under GifCompactDepth
  // Rows are padded after packing: 10 pixels at 4 bits take 5 bytes, padded to 8, so 40 for five
  // rows; at 1 bit they take 2, padded to 4, so 20.
  uint32_t compactSizeImage;  // under GifCompactDepth
};

const GifCase kGifCases[] = {
    {"gif87a_2colours_10x5.gif", VLM_TYPE_GIFN, 10, 5, 2, false, 60, 1, 20},
    {"gif87a_16colours.gif", VLM_TYPE_GIFN, 10, 5, 16, false, 60, 4, 40},
    {"gif87a_17colours.gif", VLM_TYPE_GIFN, 10, 5, 32, false, 60, 8, 60},
    {"gif89a_256colours_transparent_interlaced.gif", VLM_TYPE_GIFI, 16, 16, 256, true, 256, 8, 256},
    {"gif89a_interlaced.gif", VLM_TYPE_GIFI, 16, 16, 4, false, 256, 4, 128},
    {"gif89a_comment.gif", VLM_TYPE_GIFN, 8, 4, 4, false, 32, 4, 16},
    {"gif89a_local16_global256.gif", VLM_TYPE_GIFN, 12, 3, 16, false, 36, 4, 24},
    {"gif89a_animated.gif", VLM_TYPE_GIFN, 8, 8, 4, false, 64, 4, 32},
};

std::vector<uint8_t> GifFixture(const char* file) { return Fixture(std::string("gif/") + file); }

// Hand-made streams: "GIF89a", a 4 x 2 logical screen with the given packed
// byte and a table of that size filled with its entry numbers, then `blocks`.
std::vector<uint8_t> GifStream(uint8_t screenPacked, const std::vector<uint8_t>& blocks) {
  // Sizes are little-endian words. The screen differs from the 10 x 3 image that tests put after
  // it, so a size taken from the screen would show as a wrong biSizeImage.
  std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, screenPacked, 0, 0};
  if (screenPacked & 0x80) {
    // Bit 0x80 announces the table and the low three bits give its length: 0x81 makes 2 << 1 = 4
    // entries, 12 bytes, and 0x87 makes 256 entries, 768 bytes.
    for (uint32_t i = 0; i < (2u << (screenPacked & 7)); ++i) bytes.insert(bytes.end(), 3, static_cast<uint8_t>(i));
  }
  bytes.insert(bytes.end(), blocks.begin(), blocks.end());
  return bytes;
}

// An image descriptor of width x 3 pixels.
std::vector<uint8_t> Descriptor(uint8_t width, uint8_t packed) { return {0x2C, 0, 0, 0, 0, width, 0, 3, 0, packed}; }

std::vector<uint8_t> WithoutLastByte(std::vector<uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

std::vector<uint8_t> WithVersion(std::vector<uint8_t> bytes, char digit, char letter) {
  bytes[4] = static_cast<uint8_t>(digit);
  bytes[5] = static_cast<uint8_t>(letter);
  return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

}  // namespace

TEST(GifProbe, DescribesTheFirstImage) {
  for (const GifCase& c : kGifCases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = GifFixture(c.file);
    // Started after the fixture is loaded and read before the next query, so the count covers this
    // one query alone.
    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(bytes, Wanting(kGifFound));
    EXPECT_EQ(watch.count(), 0);
    const VlmBitmapInfoHeader& head = o.parm.Head;
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.parm.QueryFound, kGifFound);
    EXPECT_EQ(TypeCodeText(head.biCompression), TypeCodeText(c.code));
    EXPECT_EQ(head.biSize, 40u);
    EXPECT_EQ(head.biPlanes, 1);
    EXPECT_EQ(head.biBitCount, 8);
    EXPECT_EQ(head.biWidth, c.width);
    EXPECT_EQ(head.biHeight, -c.height);
    EXPECT_EQ(head.biSizeImage, c.sizeImage);
    EXPECT_EQ(head.biClrUsed, c.colours);
    EXPECT_EQ(head.biClrImportant, c.colours);
    EXPECT_EQ(o.parm.ImageFlags, c.transparent ? uint32_t{VLM_IMAGE_TRANSPARENT} : 0u);
    // Zero for the animated file too: no image count is reported, and its bit is not in kGifFound.
    EXPECT_EQ(o.parm.ImageCount, 0);

    const QueryOutcome compact = RunQueryOn(bytes, Wanting(kGifFound).WithFlags(VLM_QUERY_GIF_COMPACT_DEPTH));
    ASSERT_EQ(compact.result, 1);
    EXPECT_EQ(compact.parm.Head.biBitCount, c.compactBits);
    EXPECT_EQ(compact.parm.Head.biSizeImage, c.compactSizeImage);
    EXPECT_EQ(compact.parm.Head.biClrUsed, c.colours);
  }
}

TEST(GifProbe, EveryFixtureSweepsClean) {
  for (const GifCase& c : kGifCases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = GifFixture(c.file);
    ExpectCleanSweeps(bytes, Wanting(kGifFound));
    // Wanting the table makes the query copy it as well, so the sweep is repeated for that path.
    ExpectCleanSweeps(bytes, Wanting(kGifFound | VLM_FOUND_COLOR_TABLE));
  }
}

// ColorTable receives the global table (also when the first image has its own),
// red, green and blue in their places, and nothing past its last entry.
TEST(GifProbe, CopiesTheGlobalTableWhenWanted) {
  for (const char* file : {"gif89a_local16_global256.gif", "gif87a_2colours_10x5.gif"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = GifFixture(file);
    const uint32_t entries = 2u << (bytes[10] & 7);
    ParmBlock parm = ZeroParm();
    TestQueue queue(bytes);
    queue.AttachTo(&parm);
    parm.QueryWanted = kGifFound | VLM_FOUND_COLOR_TABLE;
    // A filler instead of zeros shows any write past the last entry, and any write to rgbReserved,
    // which must stay 0xA5 in the filled entries too.
    memset(parm.ColorTable, 0xA5, sizeof parm.ColorTable);

    ASSERT_EQ(VelmoraQuery(&parm), 1);
    EXPECT_EQ(parm.QueryFound, kGifFound | VLM_FOUND_COLOR_TABLE);
    for (uint32_t i = 0; i < VLM_COLOR_TABLE_ENTRIES; ++i) {
      const VlmRgbQuad& quad = parm.ColorTable[i];
      const bool filled = i < entries;
      // The table starts at offset 13, so entry 1 has its red at 16, green at 17 and blue at 18.
      // Past the last entry, filled is false and the file is not read.
      ASSERT_EQ(quad.rgbRed, filled ? bytes[13 + 3 * i] : 0xA5) << i;
      ASSERT_EQ(quad.rgbGreen, filled ? bytes[14 + 3 * i] : 0xA5) << i;
      ASSERT_EQ(quad.rgbBlue, filled ? bytes[15 + 3 * i] : 0xA5) << i;
      ASSERT_EQ(quad.rgbReserved, 0xA5) << i;
    }
  }
}

TEST(GifProbe, LeavesTheColourTableAloneUnlessWanted) {
  const QueryOutcome o = RunQueryOn(GifFixture("gif89a_256colours_transparent_interlaced.gif"), Wanting(kGifFound));
  ASSERT_EQ(o.result, 1);
  for (const VlmRgbQuad& quad : o.parm.ColorTable) ASSERT_EQ(quad.rgbRed | quad.rgbGreen | quad.rgbBlue, 0);
}

TEST(GifProbe, HandMadeStreams) {
  // The stream ends right after the descriptor: the image is described without any of its coded
  // data.
  const std::vector<uint8_t> image = Descriptor(10, 0);
  // Two sub-blocks, of 2 and 3 bytes, before the zero that ends the chain, so passing over one
  // block is not enough.
  const std::vector<uint8_t> comment = {0x21, 0xFE, 2, 'h', 'i', 3, 'y', 'o', 'u', 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t wanted;
    int32_t result;
    int32_t status;
    const char* code;  // nullptr: not identified
    uint32_t colours;
    bool transparent;
  };
  // Result 0 with status OK means that something wanted does not exist in a valid stream, as in
  // the first case. Streams that fail after the 13 leading bytes are still identified, but as
  // GIFu, since no complete image descriptor was read to tell GIFN from GIFI.
  const Case cases[] = {
      {"no colour table anywhere", GifStream(0, image), VLM_FOUND_COLOR_TABLE, 0, VLM_STATUS_OK, "GIFN", 256, false},
      {"every known extension label passed over",
       GifStream(
           0x81,
           Join(
               {{0x21, 0x01, 3, 1, 2, 3, 0}, comment, {0x21, 0xFF, 1, 'N', 0}, {0x21, 0xF9, 4, 1, 0, 0, 0, 0}, image})),
       0, 1, VLM_STATUS_OK, "GIFN", 4, true},
      {"local table of 2 under a global of 4", GifStream(0x81, Descriptor(10, 0x80)), 0, 1, VLM_STATUS_OK, "GIFN", 2,
       false},
      // An empty first sub-block carries no packed byte; the image follows.
      {"graphic control with no data", GifStream(0, Join({{0x21, 0xF9, 0}, image})), 0, 1, VLM_STATUS_OK, "GIFN", 256,
       false},
      {"graphic control with only its packed byte", GifStream(0, Join({{0x21, 0xF9, 1, 1, 0}, image})), 0, 1,
       VLM_STATUS_OK, "GIFN", 256, true},
      {"unknown extension label", GifStream(0, Join({{0x21, 0x02, 0}, image})), 0, 0, VLM_STATUS_INVALID_HEADER, "GIFu",
       0, false},
      {"trailer before any image", GifStream(0, {0x3B}), 0, 0, VLM_STATUS_INVALID_HEADER, "GIFu", 0, false},
      {"sub-block running past the data", GifStream(0, {0x21, 0xFE, 200, 'x'}), 0, 0, VLM_STATUS_TRUNCATED, "GIFu", 0,
       false},
      {"sub-block chain without its end", GifStream(0, {0x21, 0xFE, 1, 'x'}), 0, 0, VLM_STATUS_TRUNCATED, "GIFu", 0,
       false},
      {"global table cut short", WithoutLastByte(GifStream(0x87, {})), 0, 0, VLM_STATUS_TRUNCATED, "GIFu", 0, false},
      {"image descriptor cut short", GifStream(0, {0x2C, 0, 0, 0, 0, 10, 0, 3, 0}), 0, 0, VLM_STATUS_TRUNCATED, "GIFu",
       0, false},
      {"logical screen only", GifStream(0, {}), 0, 0, VLM_STATUS_TRUNCATED, "GIFu", 0, false},
      // The 13 bytes of header and logical screen come before identification.
      {"logical screen cut short", WithoutLastByte(GifStream(0, {})), 0, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0,
       false},
      {"GIF88a", WithVersion(GifStream(0, image), '8', 'a'), 0, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0, false},
      {"GIF89b", WithVersion(GifStream(0, image), '9', 'b'), 0, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryRequest request = Wanting(kGifFound | c.wanted);
    ExpectOutcomes({{c.name, c.bytes, c.status, c.code, c.result}}, request);
    // Failing cases list 0 colours, and the fields below are then left unchecked.
    if (c.colours != 0) {
      const QueryOutcome o = RunQueryOn(c.bytes, request);
      EXPECT_EQ(o.parm.Head.biClrUsed, c.colours);
      EXPECT_EQ(o.parm.ImageFlags, c.transparent ? uint32_t{VLM_IMAGE_TRANSPARENT} : 0u);
    }
    ExpectCleanSweeps(c.bytes, request);
  }
}

// Under GifCompactDepth, 256 colours from no table stay at 8 bits per pixel.
TEST(GifProbe, CompactDepthKeepsEightBitsForTheDefaultColours) {
  const QueryOutcome o =
      RunQueryOn(GifStream(0, Descriptor(10, 0)), Wanting(kGifFound).WithFlags(VLM_QUERY_GIF_COMPACT_DEPTH));
  ASSERT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.Head.biBitCount, 8);
  // Ten pixels pad to 12 bytes, times 3 rows.
  EXPECT_EQ(o.parm.Head.biSizeImage, 36u);
}
