// Portable bitmaps, greymaps and pixmaps, plain and raw.
#include <gtest/gtest.h>

#include <string>

#include "testing/query_sweep.h"

TEST(PnmProbe, DescribesEveryKindFromRealFiles) {
  const struct {
    const char* file;
    uint32_t code;
    int32_t width, height;
    // Follows the header's maximum value for greymaps: 15 gives 4 bits and 16 colours, 255 gives 8
    // bits and 256 colours.
    uint16_t bits;
    // The size does not always follow from bits. A bitmap is packed without row padding, 10 * 2 =
    // 20 bits in 3 bytes, but a greymap takes a whole byte per pixel even at 4 bits, so 5 * 3
    // gives 15. Plain files get the size of the raw form, not of their text.
    uint32_t sizeImage, colours;
  } cases[] = {
      {"pnm/bitmap-plain-10x2.pbm", VLM_TYPE_PBMA, 10, -2, 1, 3, 2},
      {"pnm/bitmap-raw-10x2.pbm", VLM_TYPE_PBM, 10, -2, 1, 3, 2},
      {"pnm/greymap-raw-max15.pgm", VLM_TYPE_PGM, 5, -3, 4, 15, 16},
      {"pnm/greymap-plain.pgm", VLM_TYPE_PGMA, 5, -3, 8, 15, 256},
      {"pnm/pixmap-raw.ppm", VLM_TYPE_PPM, 4, -3, 24, 36, 0},
      {"pnm/pixmap-plain.ppm", VLM_TYPE_PPMA, 4, -3, 24, 36, 0},
      {"pnm/pixmap-crlf-comment.ppm", VLM_TYPE_PPM, 4, -3, 24, 36, 0},
  };
  for (const auto& k : cases) {
    const QueryOutcome o = RunQueryOn(
        Fixture(k.file), Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_IMAGE_COUNT));
    const VlmBitmapInfoHeader& h = o.parm.Head;
    EXPECT_EQ(o.result, 1) << k.file;
    EXPECT_EQ(TypeCodeText(h.biCompression), TypeCodeText(k.code)) << k.file;
    EXPECT_EQ(h.biWidth, k.width) << k.file;
    EXPECT_EQ(h.biHeight, k.height) << k.file;
    EXPECT_EQ(h.biPlanes, 1) << k.file;
    EXPECT_EQ(h.biBitCount, k.bits) << k.file;
    EXPECT_EQ(h.biSizeImage, k.sizeImage) << k.file;
    EXPECT_EQ(h.biClrUsed, k.colours) << k.file;
    EXPECT_EQ(h.biClrImportant, k.colours) << k.file;
    EXPECT_EQ(o.parm.ImageCount, 1) << k.file;
    // Compared as a whole, so a found bit too many fails as surely as a missing one.
    EXPECT_EQ(o.parm.QueryFound, found::kPlainHeader) << k.file;
  }
}

TEST(PnmProbe, PalettesAreGreyRampsAndBitmapsAreWhiteThenBlack) {
  const QueryRequest request = Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE);
  const QueryOutcome grey = RunQueryOn(Fixture("pnm/greymap-raw-max15.pgm"), request);
  EXPECT_EQ(grey.result, 1);
  for (int k = 0; k < 16; ++k) {
    // The 16 levels are spread over the full byte range: 255 / 15 = 17 per step, from 0 to 255.
    EXPECT_EQ(grey.parm.ColorTable[k].rgbBlue, 17 * k);
    EXPECT_EQ(grey.parm.ColorTable[k].rgbRed, 17 * k);
  }
  for (const char* file : {"pnm/bitmap-raw-10x2.pbm", "pnm/bitmap-plain-10x2.pbm"}) {
    const QueryOutcome bitmap = RunQueryOn(Fixture(file), request);
    EXPECT_EQ(bitmap.result, 1) << file;
    // In these formats a 1 bit is black, so entry 0 has to be white.
    EXPECT_EQ(bitmap.parm.ColorTable[0].rgbGreen, 255) << file;
    EXPECT_EQ(bitmap.parm.ColorTable[1].rgbGreen, 0) << file;
  }
  // A pixmap has no palette, even when one is wanted.
  const QueryOutcome pixmap = RunQueryOn(Fixture("pnm/pixmap-raw.ppm"), request);
  // The result is 0 because something wanted was not found; Status stays OK since the file itself
  // is sound.
  EXPECT_EQ(pixmap.result, 0);
  EXPECT_EQ(pixmap.parm.Status, VLM_STATUS_OK);
  EXPECT_EQ(pixmap.parm.QueryFound & VLM_FOUND_COLOR_TABLE, 0u);
}

// Numbers may be split by line breaks, spaces or a comment, and the height may follow on the line
// after it.
TEST(PnmProbe, HeaderFormsAndOddValues) {
  const struct {
    const char* header;
    int32_t width, height;
    uint16_t bits;
    uint32_t sizeImage;
  } cases[] = {
      {"P6\n640\n480\n255\n", 640, -480, 24, 921600},
      {"P5 3 # width above, height below\n2 255 ", 3, -2, 8, 6},
      {"P2 1 1 0 ", 1, -1, 0, 1},                       // maximum 0: one colour, a black palette entry
      {"P6 2147483647 2 255 ", 2147483647, -2, 24, 0},  // raster size beyond 32 bits is not given
  };
  for (const auto& k : cases) {
    // The result is not checked in this loop: a palette is wanted, and the P6 headers have none to
    // give.
    const QueryOutcome o = RunQueryOn(TextBytes(k.header), Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK) << k.header;
    EXPECT_EQ(o.parm.Head.biWidth, k.width) << k.header;
    EXPECT_EQ(o.parm.Head.biHeight, k.height) << k.header;
    EXPECT_EQ(o.parm.Head.biBitCount, k.bits) << k.header;
    EXPECT_EQ(o.parm.Head.biSizeImage, k.sizeImage) << k.header;
  }
  // Letters end an empty number, and every number after it: a size of 0,
  // which no image has.
  const QueryOutcome empty = RunQueryOn(TextBytes("P2 ab 4 100 "), Wanting(VLM_FOUND_TYPE));
  // A zero size is found only after the type is set, so the code remains in Head, unlike the
  // refusals in the next test.
  EXPECT_EQ(empty.parm.Status, VLM_STATUS_INVALID_HEADER);
  EXPECT_EQ(empty.parm.Head.biCompression, VLM_TYPE_PGMA);
}

TEST(PnmProbe, RefusalsLetTheChainGoOn) {
  // Every refusal happens before identification: the query ends with -1009.
  std::vector<OutcomeCase> cases;
  // The causes in turn: an unknown kind, maximum values above 255 (two), a width beyond 32 bits, a
  // comment that never ends, a last number cut off by the end of the data, and a wrong first
  // letter.
  for (const std::string header : {"P7 1 1 255 ", "P5 4 3 65535 ", "P5 4 3 256 ", "P1 99999999999 1 ",
                                   "P6 4 # no line end", "P6 4 3 25", "Q6 4 3 255 "}) {
    cases.push_back({header, TextBytes(header), VLM_STATUS_NOT_IDENTIFIED, nullptr});
  }
  cases.push_back({"greymap-16bit.pgm", Fixture("pnm/greymap-16bit.pgm"), VLM_STATUS_NOT_IDENTIFIED, nullptr});
  ExpectOutcomes(cases, Wanting(VLM_FOUND_TYPE));
}

TEST(PnmProbe, EveryPrefixAndWrapPointIsClean) {
  // The files cover packed and plain bitmaps' palettes, a grey ramp, a comment with two-byte line
  // ends, and numbers stored as text.
  for (const char* file : {"pnm/bitmap-plain-10x2.pbm", "pnm/greymap-raw-max15.pgm", "pnm/pixmap-crlf-comment.ppm",
                           "pnm/pixmap-plain.ppm"}) {
    SCOPED_TRACE(file);
    ExpectCleanSweeps(Fixture(file), Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
  }
}
