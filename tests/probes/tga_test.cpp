// TGA: a header without signature, accepted only when consistent.
#include <gtest/gtest.h>

#include "testing/query_sweep.h"

namespace {

// An 18-byte header with the given fields, followed by `tail` bytes of 0x5A.
std::vector<uint8_t> Header(uint8_t idLength, uint8_t mapType, uint8_t imageType, uint16_t mapLength, uint8_t entryBits,
                            uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, size_t tail = 0) {
  // Two-byte fields go in low byte first: a mapLength of 300 becomes 0x2C, 0x01 at offsets 5 and
  // 6. Width starts at offset 12 and height at 14; the bytes with no parameter stay 0. The casts
  // are needed because a braced list rejects a narrowing conversion from a variable.
  std::vector<uint8_t> h = {idLength,
                            mapType,
                            imageType,
                            0,
                            0,
                            static_cast<uint8_t>(mapLength),
                            static_cast<uint8_t>(mapLength >> 8),
                            entryBits,
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(width),
                            static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height),
                            static_cast<uint8_t>(height >> 8),
                            depth,
                            descriptor};
  h.insert(h.end(), tail, 0x5A);
  return h;
}

}  // namespace

TEST(TgaProbe, DescribesRealFiles) {
  const struct {
    const char* file;
    uint32_t code;
    int32_t width, height;
    uint16_t bits;
    // sizeImage counts rows rounded up to whole bytes, without padding to four: 3 x 2 at 24 bits
    // is 18, and 9 x 2 at 1 bit is 2 x 2 = 4. streamLength takes in header, ID, colour map and
    // pixels, so palette-4x3 gives 18 + 9 + 12 = 39. The run-length files expect the same numbers
    // as their plain twins.
    uint32_t sizeImage, colours, streamLength;
  } cases[] = {
      {"tga/truecolour-3x2.tga", VLM_TYPE_TGA2, 3, 2, 24, 18, 0, 36},
      {"tga/truecolour-rle-3x2.tga", VLM_TYPE_TGAA, 3, 2, 24, 18, 0, 36},
      {"tga/truecolour-top-id-3x2.tga", VLM_TYPE_TGA2, 3, -2, 24, 18, 0, 50},
      {"tga/palette-4x3.tga", VLM_TYPE_TGA1, 4, 3, 8, 12, 3, 39},
      {"tga/palette-rle-4x3.tga", VLM_TYPE_TGA9, 4, 3, 8, 12, 3, 39},
      {"tga/palette-256-id-4x3.tga", VLM_TYPE_TGA1, 4, 3, 8, 12, 256, 18 + 5 + 768 + 12},
      {"tga/grey-4x3.tga", VLM_TYPE_TGA3, 4, 3, 8, 12, 0, 30},
      {"tga/grey-rle-4x3.tga", VLM_TYPE_TGAB, 4, 3, 8, 12, 0, 30},
      {"tga/bilevel-9x2.tga", VLM_TYPE_TGA3, 9, 2, 1, 4, 0, 22},
  };
  for (const auto& k : cases) {
    const QueryOutcome o = RunQueryOn(Fixture(k.file), Wanting(found::kPlainHeaderAndStream));
    const VlmBitmapInfoHeader& h = o.parm.Head;
    EXPECT_EQ(o.result, 1) << k.file;
    EXPECT_EQ(TypeCodeText(h.biCompression), TypeCodeText(k.code)) << k.file;
    EXPECT_EQ(h.biWidth, k.width) << k.file;
    EXPECT_EQ(h.biHeight, k.height) << k.file;
    EXPECT_EQ(h.biBitCount, k.bits) << k.file;
    EXPECT_EQ(h.biSizeImage, k.sizeImage) << k.file;
    EXPECT_EQ(h.biClrUsed, k.colours) << k.file;
    EXPECT_EQ(o.parm.StreamLength, k.streamLength) << k.file;
    // Compared for equality rather than bit by bit, so a fact reported beyond those wanted fails
    // as well.
    EXPECT_EQ(o.parm.QueryFound, found::kPlainHeaderAndStream) << k.file;
  }
}

TEST(TgaProbe, CommentAndPalette) {
  // The image ID is the comment; with CommentSize 10 it is cut to 9 bytes.
  const QueryOutcome cut =
      RunQueryOn(Fixture("tga/truecolour-top-id-3x2.tga"), Wanting(VLM_FOUND_TYPE).WithComment(10));
  EXPECT_EQ(cut.comment, "made by a");
  // The text kept is CommentSize - 1 bytes long, and CommentLength reports that cut length, not
  // the length of the ID in the file.
  EXPECT_EQ(cut.parm.CommentLength, 9u);
  EXPECT_TRUE(cut.parm.QueryFound & VLM_FOUND_COMMENT);

  // Palette wanted, no comment buffer: the 5 ID bytes are skipped and the
  // 256 entries come from offset 23.
  const QueryOutcome palette = RunQueryOn(Fixture("tga/palette-256-id-4x3.tga"), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(palette.result, 1);
  // Entry k of the fixture holds 3k, 3k + 1 and 3k + 2, each modulo 256, so swapped channels or a
  // start that is off by one byte show up. Entry 100 is 44, 45, 46 and entry 255 is 253, 254, 255.
  for (int k : {0, 1, 100, 255}) {
    EXPECT_EQ(palette.parm.ColorTable[k].rgbRed, (3 * k) % 256) << k;
    EXPECT_EQ(palette.parm.ColorTable[k].rgbGreen, (3 * k + 1) % 256) << k;
    EXPECT_EQ(palette.parm.ColorTable[k].rgbBlue, (3 * k + 2) % 256) << k;
  }
  // The same with part of the ID taken as comment first.
  const QueryOutcome both =
      RunQueryOn(Fixture("tga/palette-256-id-4x3.tga"), Wanting(VLM_FOUND_COLOR_TABLE).WithComment(3));
  // CommentSize 3 keeps two of the five ID bytes. The other three must still be skipped, or the
  // palette would be read from offset 20 instead of 23.
  EXPECT_EQ(both.comment, "he");
  EXPECT_EQ(both.parm.ColorTable[100].rgbRed, 300 % 256);

  // The file has no colour map, yet asking for the table yields black and white and a count of 2.
  // The first test expects a count of 0 for the same file, because its request is a different one.
  const QueryOutcome bilevel = RunQueryOn(Fixture("tga/bilevel-9x2.tga"), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(bilevel.result, 1);
  EXPECT_EQ(bilevel.parm.Head.biClrUsed, 2u);
  EXPECT_EQ(bilevel.parm.ColorTable[0].rgbRed, 0);
  EXPECT_EQ(bilevel.parm.ColorTable[1].rgbRed, 255);
}

TEST(TgaProbe, ColourMapEntryForms) {
  // 16-bit entries 0x7FFF and 0x001F; 32-bit entries skip their fourth byte.
  std::vector<uint8_t> words = Header(0, 1, 1, 2, 16, 1, 1, 8, 0);
  // Each word is stored low byte first, and the last 0x00 is the single pixel of the 1 x 1 image.
  words.insert(words.end(), {0xFF, 0x7F, 0x1F, 0x00, 0x00});
  const QueryOutcome w = RunQueryOn(words, Wanting(VLM_FOUND_COLOR_TABLE));
  // A five-bit channel is shifted up without filling the low bits: 31 becomes 31 * 8 = 248, not
  // 255. Blue is the lowest five bits, so 0x001F gives blue 248 and green 0.
  EXPECT_EQ(w.parm.ColorTable[0].rgbRed, 248);
  EXPECT_EQ(w.parm.ColorTable[0].rgbBlue, 248);
  EXPECT_EQ(w.parm.ColorTable[1].rgbBlue, 248);
  EXPECT_EQ(w.parm.ColorTable[1].rgbGreen, 0);

  std::vector<uint8_t> quads = Header(0, 1, 1, 2, 32, 1, 1, 8, 0);
  // Entries are stored blue, green, red, so the second one reads as blue 4 and red 6. The 99 must
  // not reach rgbReserved, and the final 0 is the pixel.
  quads.insert(quads.end(), {1, 2, 3, 99, 4, 5, 6, 99, 0});
  const QueryOutcome q = RunQueryOn(quads, Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(q.parm.ColorTable[1].rgbBlue, 4);
  EXPECT_EQ(q.parm.ColorTable[1].rgbRed, 6);
  EXPECT_EQ(q.parm.ColorTable[1].rgbReserved, 0);

  // 300 entries: 272 stored, 300 colours reported.
  const QueryOutcome big = RunQueryOn(Header(0, 1, 1, 300, 24, 1, 1, 8, 0, 900 + 1), Wanting(VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(big.result, 1);
  EXPECT_EQ(big.parm.Head.biClrUsed, 300u);

  // An entry size without a colour layout: identified, but no palette.
  const QueryOutcome odd = RunQueryOn(Header(0, 1, 1, 2, 8, 1, 1, 8, 0, 3), Wanting(VLM_FOUND_COLOR_TABLE));
  // Result 0 with status OK means that the image was recognised but a wanted fact is missing; it
  // is not an error in the data.
  EXPECT_EQ(odd.result, 0);
  EXPECT_EQ(odd.parm.Status, VLM_STATUS_OK);
  EXPECT_EQ(odd.parm.Head.biCompression, VLM_TYPE_TGA1);
  EXPECT_EQ(odd.parm.QueryFound & VLM_FOUND_COLOR_TABLE, 0u);
}

TEST(TgaProbe, ThreeOutcomes) {
  // The last column is the type code still reported, or nullptr for none. The final row has a
  // consistent header, so its type stands although the map needs 4 x 3 = 12 bytes and 5 are there.
  // The 17-byte input is one short of a header and so has no type to report.
  ExpectOutcomes(
      {
          {"unknown image type", Header(0, 0, 4, 0, 0, 1, 1, 8, 0), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"colour map length without a map", Header(0, 0, 1, 4, 24, 1, 1, 8, 0), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"colour map type 2", Header(0, 2, 1, 0, 0, 1, 1, 8, 0), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"header of 17 bytes", std::vector<uint8_t>(17, 0), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"colour map running past the data", Header(0, 1, 1, 4, 24, 1, 1, 8, 0, 5), VLM_STATUS_TRUNCATED, "TGA1"},
      },
      Wanting(VLM_FOUND_COLOR_TABLE));
}

TEST(TgaProbe, EveryPrefixAndWrapPointIsClean) {
  for (const char* file : {"tga/truecolour-top-id-3x2.tga", "tga/palette-4x3.tga", "tga/bilevel-9x2.tga"}) {
    SCOPED_TRACE(file);
    // CommentSize 6 keeps five bytes of the 14-byte ID in the first file, so the sweep covers both
    // copying and skipping. The second file adds a stored colour map, the third a palette that is
    // not in the file.
    ExpectCleanSweeps(Fixture(file), Wanting(VLM_FOUND_COLOR_TABLE).WithComment(6));
  }
}
