// Windows icon files: image selection, the bitmap header of the entry, and
// entries stored as PNG.
#include <gtest/gtest.h>

#include "testing/query_sweep.h"

namespace {

// A one-entry icon whose bitmap header says `bits` bits, height `height` and
// `colours` colours used, followed by `paletteBytes` bytes of palette.
std::vector<uint8_t> Icon(uint16_t bits, uint32_t height, uint32_t colours, size_t paletteBytes) {
  std::vector<uint8_t> b = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  auto dword = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  dword(40);
  dword(32);
  dword(height);
  b.insert(b.end(), {1, 0, static_cast<uint8_t>(bits), 0});
  dword(0);
  dword(512);
  dword(0);
  dword(0);
  dword(colours);
  dword(0);
  for (size_t i = 0; i < paletteBytes; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

}  // namespace

TEST(IcoProbe, DescribesTheSelectedEntry) {
  const struct {
    const char* file;
    uint32_t imageNumber, queryImageNumber;
    int32_t width, height;
    uint16_t bits;
    uint32_t colours;
    int32_t count;
  } cases[] = {
      {"ico/bmp-16x16.ico", 0, 0, 16, 16, 1, 2, 1},
      {"ico/two-images.ico", 0, 0, 16, 16, 32, 0, 2},
      {"ico/two-images.ico", 0, 2, 32, 32, 32, 0, 2},
      {"ico/two-images.ico", 2, 1, 32, 32, 32, 0, 2},
      // Entries stored as PNG: size and bit count from the PNG header.
      {"ico/png-entry-256.ico", 0, 0, 256, -256, 1, 0, 1},
      {"ico/pillow-png-48.ico", 0, 0, 48, -48, 32, 0, 1},
  };
  for (const auto& k : cases) {
    const QueryOutcome o = RunQueryOn(
        Fixture(k.file), Wanting(found::kPlainHeader).WithImage(k.imageNumber).WithQueryImage(k.queryImageNumber));
    const VlmBitmapInfoHeader& h = o.parm.Head;
    SCOPED_TRACE(k.file);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(h.biCompression, VLM_TYPE_ICON);
    EXPECT_EQ(h.biWidth, k.width);
    EXPECT_EQ(h.biHeight, k.height);
    EXPECT_EQ(h.biBitCount, k.bits);
    EXPECT_EQ(h.biClrUsed, k.colours);
    EXPECT_EQ(o.parm.ImageCount, k.count);
    EXPECT_EQ(o.parm.QueryFound, found::kPlainHeader);
    EXPECT_EQ(o.parm.ImageNumber, k.imageNumber) << "ImageNumber is not written back";
  }
}

TEST(IcoProbe, Palettes) {
  // 4 bits with colours used 0: 16 colours, 16 entries read.
  const QueryOutcome sixteen = RunQueryOn(Icon(4, 64, 0, 64), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(sixteen.result, 1);
  EXPECT_EQ(sixteen.parm.Head.biHeight, 32);
  EXPECT_EQ(sixteen.parm.Head.biClrUsed, 16u);
  EXPECT_EQ(sixteen.parm.ColorTable[15].rgbRed, 62);
  // 300 colours: 272 entries stored.
  const QueryOutcome many = RunQueryOn(Icon(8, 64, 300, 1088), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(many.result, 1);
  EXPECT_EQ(many.parm.Head.biClrUsed, 300u);
  // 24 bits: no palette, even when wanted.
  const QueryOutcome none = RunQueryOn(Icon(24, 64, 0, 0), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.parm.Status, VLM_STATUS_OK);
  const QueryOutcome real = RunQueryOn(Fixture("ico/bmp-16x16.ico"), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(real.parm.ColorTable[0].rgbRed, 255);
}

TEST(IcoProbe, ThreeOutcomes) {
  // Not this format: a cursor file, a zero count, an image number beyond the
  // directory, an image offset back into the directory.
  std::vector<uint8_t> cursorFile = Fixture("ico/bmp-16x16.ico");
  cursorFile[2] = 2;
  std::vector<uint8_t> empty = Fixture("ico/bmp-16x16.ico");
  empty[4] = 0;
  std::vector<uint8_t> backwards = Fixture("ico/bmp-16x16.ico");
  backwards[18] = 4;
  ExpectOutcomes(
      {
          {"cursor file", cursorFile, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"no images", empty, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"image offset into the directory", backwards, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          // Identified, then the palette runs past the data.
          {"palette running past the data", Icon(4, 64, 0, 20), VLM_STATUS_TRUNCATED, "ICON"},
      },
      Wanting(VLM_FOUND_COLOR_TABLE));
  ExpectOutcomes({{"image beyond the directory", Fixture("ico/two-images.ico"), VLM_STATUS_NOT_IDENTIFIED, nullptr}},
                 Wanting(found::kPlainHeader).WithImage(3));
}

TEST(IcoProbe, EveryPrefixAndWrapPointIsClean) {
  for (const char* file : {"ico/bmp-16x16.ico", "ico/png-entry-256.ico"}) {
    SCOPED_TRACE(file);
    ExpectCleanSweeps(Fixture(file), Wanting(VLM_FOUND_COLOR_TABLE | VLM_FOUND_TYPE));
  }
  ExpectCleanSweeps(Icon(4, 64, 0, 64), Wanting(VLM_FOUND_COLOR_TABLE));
}
