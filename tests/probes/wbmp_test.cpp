// Wireless bitmaps: no magic number, so only a whole consistent header counts.
#include <gtest/gtest.h>

#include "testing/query_sweep.h"

TEST(WbmpProbe, DescribesTheHeader) {
  const struct {
    std::vector<uint8_t> bytes;
    int32_t width, height;
    uint32_t sizeImage;
    bool whole;  // the bytes are the whole input, rows included
  } cases[] = {
      {{0x00, 0x00, 0x81, 0x00, 0x40}, 128, -64, 1024, false},
      {Fixture("wbmp/black-128x64.wbmp"), 128, -64, 1024, true},
      {Fixture("wbmp/white-9x1.wbmp"), 9, -1, 2, true},
      {Fixture("wbmp/pbmtowbmp-black-9x5.wbmp"), 9, -5, 10, true},
      // beyond 32 bits
      {{0x00, 0x00, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFF, -0x7FFFFFFF, 0, false},
  };
  for (const auto& k : cases) {
    const QueryRequest request = Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE);
    const QueryOutcome o = RunQueryOn(k.bytes, k.whole ? request : request.Partial());
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_WBMP);
    EXPECT_EQ(o.parm.Head.biWidth, k.width);
    EXPECT_EQ(o.parm.Head.biHeight, k.height);
    EXPECT_EQ(o.parm.Head.biBitCount, 1);
    EXPECT_EQ(o.parm.Head.biSizeImage, k.sizeImage);
    EXPECT_EQ(o.parm.Head.biClrUsed, 2u);
    EXPECT_EQ(o.parm.QueryFound, found::kPlainHeader | VLM_FOUND_COLOR_TABLE);
    EXPECT_EQ(o.parm.ColorTable[0].rgbRed, 0);
    EXPECT_EQ(o.parm.ColorTable[1].rgbRed, 255);
  }
}

TEST(WbmpProbe, InconsistentHeadersAreNotThisFormat) {
  ExpectOutcomes(
      {
          {"width 0", {0x00, 0x00, 0x00, 0x40}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"type 1", {0x01, 0x00, 0x10, 0x10}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"fixed header not 0", {0x00, 0x01, 0x10, 0x10}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"width with the sign bit set",
           {0x00, 0x00, 0x88, 0x80, 0x80, 0x80, 0x00, 0x10},
           VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"cut short", {0x00, 0x00, 0x81}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      },
      Wanting(VLM_FOUND_TYPE));
}

// A whole input is a WBMP only when the rows end it: ICC profiles (whose
// big-endian size opens with two zero bytes) and files cut short are not. Of
// the start of an input nothing more can be said, so it is taken as before.
TEST(WbmpProbe, AWholeInputMustEndWithTheLastRow) {
  const std::vector<uint8_t> image = Fixture("wbmp/black-128x64.wbmp");
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  const std::vector<uint8_t> cut(image.begin(), image.begin() + 10);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"ICC profile", Fixture("wbmp/gray_profile.icc")},
      {"cut to 10 bytes", cut},
      {"one byte after the rows", longer},
      {"header only", {0x00, 0x00, 0x81, 0x00, 0x40}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const QueryOutcome whole = RunQueryOn(k.bytes, Wanting(VLM_FOUND_TYPE));
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
    EXPECT_EQ(whole.parm.QueryFound, 0u);
    const QueryOutcome start = RunQueryOn(k.bytes, Wanting(VLM_FOUND_TYPE).Partial());
    EXPECT_EQ(start.result, 1);
    EXPECT_EQ(start.parm.Head.biCompression, VLM_TYPE_WBMP);
  }
}

TEST(WbmpProbe, EveryPrefixAndWrapPointIsClean) {
  ExpectCleanSweeps(Fixture("wbmp/white-9x1.wbmp"), Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
}
