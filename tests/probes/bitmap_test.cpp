// The Windows and OS/2 bitmap probe through the real query: encoder-written
// files for the header kinds, bit depths, run-length and bit-field bitmaps;
// headers built here for what no encoder writes (OS/2 2.x and V4 header
// sizes, nonstandard masks, JPEG pixel data, the toolkit's comment layout)
// and for sizes that would overflow 32-bit arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWindowsFound = found::kWholeHead | VLM_FOUND_IMAGE_COUNT;     // 0x27FF
constexpr uint32_t kStreamLengthFound = kWindowsFound | VLM_FOUND_STREAM_LENGTH;  // 0x2FFF
constexpr uint32_t kOs2Found = found::kPlainHeaderAndStream;
// A compression code of the toolkit's own, which the probe passes through.
constexpr uint32_t kOtherCompression = VLM_FOURCC('X', 'C', 'M', 'P');

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes Dwords(std::initializer_list<uint32_t> values) {
  Bytes bytes;
  for (uint32_t v : values)
    bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  return bytes;
}

Bytes Words(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t v : values) bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Patched(Bytes bytes, size_t offset, uint32_t value) {
  const Bytes dword = Dwords({value});
  std::copy(dword.begin(), dword.end(), bytes.begin() + offset);
  return bytes;
}

// A Windows bitmap: the 14-byte file header, the first 40 bytes of the info
// header, then whatever follows them (rest of a longer header, masks,
// palette, pixel data).
struct Bmp {
  uint32_t pixelOffset = 54;
  uint32_t headerSize = 40;
  int32_t width = 4;
  int32_t height = 2;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  uint32_t colorsUsed = 0;
  Bytes rest;

  Bmp& Offset(uint32_t v) { return pixelOffset = v, *this; }
  Bmp& HeaderSize(uint32_t v) { return headerSize = v, *this; }
  Bmp& Size(int32_t w, int32_t h) { return width = w, height = h, *this; }
  Bmp& Bits(uint16_t v) { return bitCount = v, *this; }
  Bmp& Compression(uint32_t v) { return compression = v, *this; }
  Bmp& SizeImage(uint32_t v) { return sizeImage = v, *this; }
  Bmp& ColorsUsed(uint32_t v) { return colorsUsed = v, *this; }
  Bmp& Then(const Bytes& v) { return rest = v, *this; }

  Bytes Build() const {
    return Join({Text("BM"),
                 Dwords({uint32_t(54 + rest.size()), 0, pixelOffset, headerSize, uint32_t(width), uint32_t(height)}),
                 Words({1, bitCount}), Dwords({compression, sizeImage, 2835, 2835, colorsUsed, 0}), rest});
  }
};

// An OS/2 1.x bitmap: file header, 12-byte header, then `rest`.
Bytes Os2Bitmap(uint16_t width, uint16_t height, uint16_t bitCount, uint32_t pixelOffset, const Bytes& rest = {}) {
  return Join({Text("BM"), Dwords({uint32_t(26 + rest.size()), 0, pixelOffset, 12}),
               Words({width, height, 1, bitCount}), rest});
}

// Palette entries that differ from each other and have nonzero reserved bytes.
Bytes PaletteBytes(size_t entries, size_t entrySize) {
  Bytes bytes;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t entry[4] = {uint8_t(i), uint8_t(0x40 + i), uint8_t(0x80 ^ i), 0x99};
    bytes.insert(bytes.end(), entry, entry + entrySize);
  }
  return bytes;
}

// Expects ColorTable to hold `entries` entries read from `bytes` at `start`
// (entries of `entrySize` bytes, the fourth byte stored as 0), of which the
// first `present` come from the file and the rest are black.
void ExpectPalette(const QueryOutcome& o, const Bytes& bytes, size_t start, size_t entrySize, size_t entries,
                   size_t present) {
  ASSERT_TRUE(o.parm.QueryFound & VLM_FOUND_COLOR_TABLE);
  for (size_t i = 0; i < entries; ++i) {
    const VlmRgbQuad& e = o.parm.ColorTable[i];
    VlmRgbQuad want = {0, 0, 0, 0};
    if (i < present) {
      const uint8_t* f = &bytes[start + i * entrySize];
      want = {f[0], f[1], f[2], 0};
    }
    ASSERT_TRUE(memcmp(&e, &want, sizeof e) == 0) << "entry " << i;
  }
}

}  // namespace

// The header fields, the normalised code and StreamLength of encoder-written
// files: 40-byte and V5 headers, 1 to 32 bits, run-length, bit fields, OS/2.
TEST(BitmapProbe, EncoderFilesGiveTheirHeaders) {
  const struct {
    const char* file;
    uint32_t code;
    uint32_t headerSize;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t sizeImage, colorsUsed, streamLength, found;
  } cases[] = {
      {"rgb24_3x2.bmp", VLM_TYPE_BMP, 40, 3, 2, 24, 24, 0, 78, kStreamLengthFound},
      {"rgb24_v5_4x3.bmp", VLM_TYPE_BMP, 124, 4, 3, 24, 36, 0, 174, kStreamLengthFound},
      {"pal1_8x2.bmp", VLM_TYPE_BMP, 40, 8, 2, 1, 8, 2, 70, kStreamLengthFound},
      {"pal4_5x3.bmp", VLM_TYPE_BMP, 40, 5, 3, 4, 12, 16, 130, kStreamLengthFound},
      {"pal8_3x2.bmp", VLM_TYPE_BMP, 40, 3, 2, 8, 8, 256, 1086, kStreamLengthFound},
      {"pal8_rle8_16x4.bmp", VLM_TYPE_BMPR, 40, 16, 4, 8, 18, 256, 1096, kStreamLengthFound},
      {"rgb565_bitfields_v5.bmp", VLM_TYPE_R565, 124, 4, 3, 16, 24, 0, 162, kStreamLengthFound},
      {"rgb555_bitfields_v5.bmp", VLM_TYPE_BMP, 124, 4, 3, 16, 24, 0, 162, kStreamLengthFound},
      {"argb32_bitfields_v5.bmp", VLM_TYPE_BMP, 124, 4, 3, 32, 48, 0, 186, kStreamLengthFound},
      {"os2_rgb24_4x3.bmp", VLM_TYPE_BMPO, 40, 4, 3, 24, 36, 0, 62, kOs2Found},
      {"os2_pal4_5x3.bmp", VLM_TYPE_BMPO, 40, 5, 3, 4, 12, 16, 86, kOs2Found},
      {"os2_pal8_2x60.bmp", VLM_TYPE_BMPO, 40, 2, 60, 8, 240, 256, 1034, kOs2Found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QueryOutcome o = RunQueryOn(Fixture(std::string("bmp/") + c.file), Wanting(VLM_FOUND_TYPE));
    const VlmBitmapInfoHeader& h = o.parm.Head;
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Status, 0);
    EXPECT_EQ(TypeCodeText(h.biCompression), TypeCodeText(c.code));
    EXPECT_EQ(h.biSize, c.headerSize);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bitCount);
    EXPECT_EQ(h.biSizeImage, c.sizeImage);
    EXPECT_EQ(h.biClrUsed, c.colorsUsed);
    EXPECT_EQ(h.biClrImportant, c.colorsUsed);
    EXPECT_EQ(o.parm.StreamLength, c.streamLength);
    EXPECT_EQ(HexText(o.parm.QueryFound), HexText(c.found));
    EXPECT_EQ(o.parm.ImageCount, 1);
  }
}

// One file cut short or damaged: not a bitmap (the chain goes on and nothing
// else claims it), identified but short, identified and rejected.
TEST(BitmapProbe, KeepsTheThreeOutcomesApart) {
  const Bytes file = Fixture("bmp/rgb24_3x2.bmp");
  Bytes notBitmap = file;
  notBitmap[1] = 'A';
  ExpectOutcomes(
      {
          {"one byte", Bytes(file.begin(), file.begin() + 1), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"signature BA", notBitmap, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"signature only", Bytes(file.begin(), file.begin() + 2), VLM_STATUS_TRUNCATED, "0"},
          {"header cut at 53", Bytes(file.begin(), file.begin() + 53), VLM_STATUS_TRUNCATED, "0"},
          {"header cut at 54 (pixel data missing)", Bytes(file.begin(), file.begin() + 54), VLM_STATUS_OK, "0", 1},
          {"header size 20", Patched(file, 14, 20), VLM_STATUS_INVALID_HEADER, "0"},
          {"header size 39", Patched(file, 14, 39), VLM_STATUS_INVALID_HEADER, "0"},
      },
      Wanting(VLM_FOUND_TYPE));
}

// Header sizes of 40 and more (V2/V3 info headers, OS/2 2.x, V4, V5) are read
// as their first 40 bytes; biSize reports the file's size and the palette is
// found after the whole header.
TEST(BitmapProbe, LongerHeadersKeepTheirSizeAndPalettePosition) {
  for (uint32_t headerSize : {40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(headerSize);
    const Bytes palette = PaletteBytes(2, 4);
    const Bytes bytes = Bmp()
                            .HeaderSize(headerSize)
                            .Bits(1)
                            .Offset(14 + headerSize + 8)
                            .Then(Join({Bytes(headerSize - 40, 0), palette, Bytes(8, 0)}))
                            .Build();
    const QueryOutcome o = RunQueryOn(bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Head.biSize, headerSize);
    EXPECT_EQ(o.parm.Head.biClrUsed, 2u);
    EXPECT_EQ(o.parm.StreamLength, 14 + headerSize + 8 + 8);
    ExpectPalette(o, bytes, 14 + headerSize, 4, 2, 2);
  }
}

TEST(BitmapProbe, BitFieldMasksNormaliseOrReject) {
  const struct {
    uint16_t bitCount;
    uint32_t red, green, blue;
    uint32_t code;  // for status 0
    int32_t status;
  } cases[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, VLM_TYPE_BMP, 0},
      {16, 0xF800, 0x7E0, 0x1F, VLM_TYPE_R565, 0},
      {16, 0x7C00, 0x3E0, 0x1F, VLM_TYPE_BMP, 0},
      {16, 0xF800, 0x3E0, 0x1F, 0, VLM_STATUS_INVALID_HEADER},
      {16, 0xF00, 0xF0, 0xF, 0, VLM_STATUS_INVALID_HEADER},
      {32, 0xFF000000, 0xFF0000, 0xFF00, 0, VLM_STATUS_INVALID_HEADER},
      {24, 0xFF0000, 0xFF00, 0xFF, 0, VLM_STATUS_INVALID_HEADER},
      {32, 0x7C00, 0x3E0, 0x1F, 0, VLM_STATUS_INVALID_HEADER},
  };
  for (uint32_t headerSize : {40u, 108u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(headerSize) + "-byte header, " + std::to_string(c.bitCount) + " bits, red " +
                   HexText(c.red) + " green " + HexText(c.green));
      const uint32_t masksEnd = 54 + 12;
      const uint32_t pixels = headerSize + 14 > masksEnd ? headerSize + 14 : masksEnd;
      const Bytes bytes = Bmp()
                              .HeaderSize(headerSize)
                              .Bits(c.bitCount)
                              .Compression(3)
                              .Offset(pixels)
                              .Then(Join({Dwords({c.red, c.green, c.blue}), Bytes(pixels - masksEnd + 32, 0)}))
                              .Build();
      const QueryOutcome o = RunQueryOn(bytes, Wanting(VLM_FOUND_TYPE));
      EXPECT_EQ(o.parm.Status, c.status);
      if (c.status == 0) {
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(c.code));
        EXPECT_EQ(o.parm.StreamLength, pixels + o.parm.Head.biSizeImage);
      } else {
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.parm.QueryFound & VLM_FOUND_TYPE);
      }
    }
  }
}

// StreamLength: for uncompressed bitmaps always, for run-length bitmaps only
// with an image size; from the larger of the pixel-data offset and the end of
// the palette that the colour count implies.
TEST(BitmapProbe, StreamLengthFollowsTheRasterAndDataOffset) {
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t code;
    bool hasStreamLength;
    uint32_t streamLength;
  } cases[] = {
      {"RLE8 without image size", Bmp().Bits(8).Compression(1).Offset(1078).Build(), VLM_TYPE_BMPR, false, 0},
      {"RLE4 without image size", Bmp().Bits(4).Compression(2).Offset(118).Build(), VLM_TYPE_BMPR, false, 0},
      {"RLE4 with image size", Bmp().Bits(4).Compression(2).Offset(118).SizeImage(100).Build(), VLM_TYPE_BMPR, true,
       218},
      {"offset below the palette's end", Bmp().Bits(8).ColorsUsed(16).Offset(54).Build(), VLM_TYPE_BMP, true,
       54 + 64 + 8},
      {"offset beyond the palette's end", Bmp().Bits(8).ColorsUsed(16).Offset(300).Build(), VLM_TYPE_BMP, true,
       300 + 8},
      {"uncompressed: image size field ignored", Bmp().SizeImage(5).Build(), VLM_TYPE_BMP, true, 54 + 24},
      {"largest raster that fits 32 bits", Bmp().Size(65535, -16384).Bits(32).Build(), VLM_TYPE_BMP, true,
       4294901760u + 54},
      {"other compression: no StreamLength", Bmp().Compression(kOtherCompression).SizeImage(9).Build(),
       kOtherCompression, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, Wanting(VLM_FOUND_TYPE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(c.code));
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_STREAM_LENGTH) != 0, c.hasStreamLength);
    if (c.hasStreamLength) {
      EXPECT_EQ(o.parm.StreamLength, c.streamLength);
    }
  }
}

// Sizes that do not fit 32 bits describe no real file: the header is
// rejected rather than reported with wrapped numbers. A header size that
// would carry the palette position past 4 GiB runs out of data.
TEST(BitmapProbe, SizesBeyond32BitsAreRejected) {
  ExpectOutcomes(
      {
          {"raster of 4 GiB", Bmp().Size(65536, 16384).Bits(32).Build(), VLM_STATUS_INVALID_HEADER, "0"},
          {"row beyond 4 GiB", Bmp().Size(INT_MAX, 1).Bits(65535).Build(), VLM_STATUS_INVALID_HEADER, "0"},
          {"height -2^31", Bmp().Size(1, INT_MIN).Bits(1).Build(), VLM_STATUS_INVALID_HEADER, "0"},
          {"negative width", Bmp().Size(-127, 64).Bits(1).Build(), VLM_STATUS_INVALID_HEADER, "0"},
          {"colour count beyond 4 GiB of palette", Bmp().ColorsUsed(0x40000000).Build(), VLM_STATUS_INVALID_HEADER,
           "0"},
          {"pixel offset plus raster", Bmp().Offset(0xFFFFFFF0).Build(), VLM_STATUS_INVALID_HEADER, "0"},
          {"pixel offset plus run-length size", Bmp().Bits(8).Compression(1).Offset(1078).SizeImage(0xFFFFFC00).Build(),
           VLM_STATUS_INVALID_HEADER, "BMPR"},
          {"OS/2 raster beyond 4 GiB", Os2Bitmap(65535, 65535, 24, 26), VLM_STATUS_INVALID_HEADER, "BMPO"},
      },
      Wanting(VLM_FOUND_TYPE));
  ExpectOutcomes({{"header size near 4 GiB, palette wanted", Bmp().HeaderSize(0xFFFFFFF0).Bits(8).Build(),
                   VLM_STATUS_TRUNCATED, "0"}},
                 Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
}

TEST(BitmapProbe, PaletteIsReadOnlyWhenWantedAndPresent) {
  const Bytes pal4 = Fixture("bmp/pal4_5x3.bmp");
  const QueryOutcome unwanted = RunQueryOn(pal4, Wanting(VLM_FOUND_TYPE));
  EXPECT_FALSE(unwanted.parm.QueryFound & VLM_FOUND_COLOR_TABLE);
  const VlmRgbQuad untouched[VLM_COLOR_TABLE_ENTRIES] = {};
  EXPECT_EQ(memcmp(unwanted.parm.ColorTable, untouched, sizeof untouched), 0);

  // A 24-bit bitmap has none; asking for it leaves the wanted bit unmet.
  const QueryOutcome none = RunQueryOn(Fixture("bmp/rgb24_3x2.bmp"), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.parm.Status, 0);
  EXPECT_FALSE(none.parm.QueryFound & VLM_FOUND_COLOR_TABLE);
}

// Where the entries come from and how many are stored.
TEST(BitmapProbe, PaletteEntries) {
  const Bytes pal8 = Fixture("bmp/pal8_3x2.bmp");
  const Bytes os2 = Fixture("bmp/os2_pal8_2x60.bmp");
  const struct {
    const char* name;
    Bytes bytes;
    size_t start, entrySize, entries, present;
  } cases[] = {
      {"4 bits, 16 colours used", Fixture("bmp/pal4_5x3.bmp"), 54, 4, 16, 16},
      {"8 bits, 256 entries", pal8, 54, 4, 256, 256},
      {"8 bits, colours used 0", Patched(pal8, 46, 0), 54, 4, 256, 256},
      {"OS/2, 3-byte entries", os2, 26, 3, 256, 256},
      {"300 colours: 272 stored",
       Bmp().Bits(8).ColorsUsed(300).Offset(54 + 1200).Then(Join({PaletteBytes(300, 4), Bytes(8, 0)})).Build(), 54, 4,
       272, 272},
      {"short palette ended by the pixel data",
       Bmp().Bits(8).Offset(62).Then(Join({PaletteBytes(2, 4), Bytes(8, 0)})).Build(), 54, 4, 256, 2},
      {"OS/2 short palette ended by the pixel data",
       Os2Bitmap(2, 2, 8, 26 + 9, Join({PaletteBytes(3, 3), Bytes(8, 0)})), 26, 3, 256, 3},
      {"bit fields: palette after the masks",
       Bmp()
           .Bits(16)
           .Compression(3)
           .ColorsUsed(2)
           .Offset(74)
           .Then(Join({Dwords({0xF800, 0x7E0, 0x1F}), PaletteBytes(2, 4), Bytes(16, 0)}))
           .Build(),
       66, 4, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Status, 0);
    ExpectPalette(o, c.bytes, c.start, c.entrySize, c.entries, c.present);
    EXPECT_EQ(o.parm.ExtVersion, 0u);  // the word after ColorTable
  }
}

// Pixel data that is a JPEG stream: the stream's code, width and depth, the
// bitmap's row order.
TEST(BitmapProbe, JpegPixelDataIsDescribedByTheStream) {
  const Bytes baseline = Fixture("bmp/baseline_comment_16x8.jpg");
  const Bytes progressive = Fixture("bmp/progressive_grey_640x480.jpg");
  const struct {
    const char* name;
    uint32_t compression;
    int32_t bitmapHeight;
    uint32_t gap;  // bytes between the header and the stream
    const Bytes* stream;
    uint32_t code;
    int32_t width, height;
    uint16_t bitCount;
  } cases[] = {
      {"JPEG, bottom-up", VLM_TYPE_JPEG, 8, 0, &baseline, VLM_TYPE_JPEG, 16, 8, 24},
      {"JPEG, after a gap", VLM_TYPE_JPEG, 8, 10, &baseline, VLM_TYPE_JPEG, 16, 8, 24},
      {"PJPG, top-down", VLM_TYPE_PJPG, -480, 0, &progressive, VLM_TYPE_PJPG, 640, -480, 8},
      {"PJPG, bottom-up", VLM_TYPE_PJPG, 480, 0, &progressive, VLM_TYPE_PJPG, 640, 480, 8},
      {"JPEG code, progressive stream", VLM_TYPE_JPEG, 1, 0, &progressive, VLM_TYPE_PJPG, 640, 480, 8},
      {"JPGE code, baseline stream", VLM_TYPE_JPGE, -1, 0, &baseline, VLM_TYPE_JPEG, 16, -8, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Bmp()
                            .Size(1, c.bitmapHeight)
                            .Bits(0)
                            .Compression(c.compression)
                            .Offset(54 + c.gap)
                            .Then(Join({Bytes(c.gap, 0xEE), *c.stream}))
                            .Build();
    const QueryOutcome o = RunQueryOn(bytes, Wanting(VLM_FOUND_TYPE).WithComment(64));
    const VlmBitmapInfoHeader& h = o.parm.Head;
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Status, 0);
    EXPECT_EQ(TypeCodeText(h.biCompression), TypeCodeText(c.code));
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biBitCount, c.bitCount);
    EXPECT_EQ(h.biClrUsed, 0u);  // bit count 0 in the file: no palette
    EXPECT_FALSE(o.parm.QueryFound & VLM_FOUND_STREAM_LENGTH);
    EXPECT_EQ(o.comment, c.stream == &baseline ? "pixel data comment" : "");
  }
}

TEST(BitmapProbe, JpegPixelDataThatIsNoStreamIsRejected) {
  const Bytes baseline = Fixture("bmp/baseline_comment_16x8.jpg");
  ExpectOutcomes(
      {
          {"JPEG code, no stream", Bmp().Bits(0).Compression(VLM_TYPE_JPEG).Then(Bytes(32, 0xFF)).Build(),
           VLM_STATUS_INVALID_HEADER, "VLMJ"},
          {"PJPG code, no stream", Bmp().Bits(0).Compression(VLM_TYPE_PJPG).Then(Bytes(32, 0)).Build(),
           VLM_STATUS_INVALID_HEADER, "VLMP"},
          {"JPGE code, no stream", Bmp().Bits(0).Compression(VLM_TYPE_JPGE).Then(Bytes(32, 0)).Build(),
           VLM_STATUS_INVALID_HEADER, "JPGE"},
          {"stream beyond the data", Bmp().Bits(0).Compression(VLM_TYPE_JPEG).Offset(4000).Then(baseline).Build(),
           VLM_STATUS_TRUNCATED, "VLMJ"},
          {"stream cut before its first scan",
           Bmp().Bits(0).Compression(VLM_TYPE_JPEG).Then(Bytes(baseline.begin(), baseline.begin() + 100)).Build(),
           VLM_STATUS_TRUNCATED, "JPEG"},
      },
      Wanting(VLM_FOUND_TYPE));
}

// The toolkit's comment layout: a value X at offset 54, a length L found
// X - 160 bytes after it, then L - 21 bytes of comment. Only files of other
// compressions with a header longer than 40 bytes are searched; in bit-field
// bitmaps those bytes are colour masks, and a valid bitmap never fails because
// a comment was looked for.
TEST(BitmapProbe, ToolkitCommentLayout) {
  const std::string text = "made with the toolkit";
  // X = 168: eight bytes after it, the length, then the text.
  auto toolkit = [&](uint32_t compression, uint32_t headerSize, uint32_t pointer, uint32_t length) {
    return Bmp()
        .Bits(8)
        .ColorsUsed(1)
        .Compression(compression)
        .HeaderSize(headerSize)
        .Offset(200)
        .Then(Join({Dwords({pointer, 0, 0, length}), Text(text), Bytes(120, 0)}))
        .Build();
  };
  const uint32_t length = 21 + uint32_t(text.size());
  const QueryRequest partial = Wanting(VLM_FOUND_TYPE).WithComment(64).Partial();
  const struct {
    const char* name;
    Bytes bytes;
    QueryRequest request;
    int32_t result, status;
    std::string comment;
  } cases[] = {
      {"comment", toolkit(kOtherCompression, 44, 168, length), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0, text},
      {"cut to the buffer", toolkit(kOtherCompression, 44, 168, length), Wanting(VLM_FOUND_TYPE).WithComment(6), 1, 0,
       "made "},
      {"no buffer", toolkit(kOtherCompression, 44, 168, length), Wanting(VLM_FOUND_TYPE), 1, 0, ""},
      {"X below 160", toolkit(kOtherCompression, 44, 159, length), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0, ""},
      {"L of 21", toolkit(kOtherCompression, 44, 168, 21), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0, ""},
      {"40-byte header", toolkit(kOtherCompression, 40, 168, length), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0,
       ""},
      {"run-length", toolkit(1, 44, 168, length), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0, ""},
      {"uncompressed", toolkit(0, 44, 168, length), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0, ""},
      {"bit-field masks at 54", Fixture("bmp/rgb565_bitfields_v5.bmp"), Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0,
       ""},
      {"bit-field masks at 54, partial data", Fixture("bmp/rgb565_bitfields_v5.bmp"), partial, 1, 0, ""},
      {"X past the whole file", toolkit(kOtherCompression, 44, 0x10000, length),
       Wanting(VLM_FOUND_TYPE).WithComment(64), 1, 0, ""},
      {"X past partial data", toolkit(kOtherCompression, 44, 0x10000, length), partial, 0, VLM_STATUS_TRUNCATED, ""},
      {"L past the whole file", toolkit(kOtherCompression, 44, 168, 0x100000),
       Wanting(VLM_FOUND_TYPE).WithComment(4096), 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, c.request);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.parm.Status, c.status);
    EXPECT_EQ(o.comment, c.comment);
    EXPECT_EQ(o.parm.CommentLength, c.comment.size());
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_COMMENT) != 0, !c.comment.empty());
    EXPECT_TRUE(o.parm.QueryFound & VLM_FOUND_TYPE);
  }
}

TEST(BitmapProbe, QueryAllocatesNothing) {
  const Bytes file = Fixture("bmp/pal8_3x2.bmp");
  AllocationWatch watch;
  ParmBlock parm = ZeroParm();
  TestQueue queue(file);
  queue.AttachTo(&parm);
  char comment[32];
  parm.Comment = comment;
  parm.CommentSize = sizeof comment;
  parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE;
  EXPECT_EQ(VelmoraQuery(&parm), 1);
  EXPECT_EQ(watch.count(), 0);
}

TEST(BitmapProbe, EveryPrefixAndWrapPointIsClean) {
  const char* files[] = {"rgb24_3x2.bmp",
                         "rgb24_v5_4x3.bmp",
                         "pal1_8x2.bmp",
                         "pal4_5x3.bmp",
                         "pal8_3x2.bmp",
                         "pal8_rle8_16x4.bmp",
                         "rgb565_bitfields_v5.bmp",
                         "rgb555_bitfields_v5.bmp",
                         "argb32_bitfields_v5.bmp",
                         "os2_rgb24_4x3.bmp",
                         "os2_pal4_5x3.bmp",
                         "os2_pal8_2x60.bmp"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    ExpectCleanSweeps(Fixture(std::string("bmp/") + file),
                      Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE).WithComment(16));
  }
  // Built files: JPEG pixel data, and the toolkit's comment with partial data
  // (with the whole file marked present, a cut inside the comment is a file
  // without one).
  const QueryRequest partial = Wanting(VLM_FOUND_TYPE).WithComment(16).Partial();
  const Bytes comment = Bmp()
                            .Bits(24)
                            .Compression(kOtherCompression)
                            .HeaderSize(44)
                            .Then(Join({Dwords({164, 0, 26}), Text("a comment"), Bytes(8, 0)}))
                            .Build();
  ExpectCleanSweeps(comment, partial);
  const Bytes jpeg =
      Bmp().Bits(0).Compression(VLM_TYPE_PJPG).Size(1, -1).Then(Fixture("bmp/baseline_comment_16x8.jpg")).Build();
  ExpectCleanSweeps(jpeg, Wanting(VLM_FOUND_TYPE).WithComment(16));
}
