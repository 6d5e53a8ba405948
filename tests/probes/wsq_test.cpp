// WSQ fingerprint images, built in the test from their marker segments.
#include <gtest/gtest.h>

#include "testing/query_sweep.h"

namespace {

// FF A0, an optional extra run, a comment segment, then the frame header.
std::vector<uint8_t> Wsq(uint16_t frameLength, std::vector<uint8_t> between = {}) {
  // The comment segment's length of 5 includes its own two bytes, leaving three for 'abc'.
  std::vector<uint8_t> bytes = {0xFF, 0xA0, 0xFF, 0xA8, 0x00, 0x05, 'a', 'b', 'c'};
  for (const uint8_t b : between) bytes.push_back(b);
  // Everything after the marker adds up to 17 bytes: length 2, two single bytes, height 0x01E0 =
  // 480, width 0x0280 = 640, then nine zeros. frameLength changes the declared length alone; the
  // number of bytes stays the same.
  const std::vector<uint8_t> frame = {0xFF,
                                      0xA2,
                                      static_cast<uint8_t>(frameLength >> 8),
                                      static_cast<uint8_t>(frameLength),
                                      0x00,
                                      0xFF,
                                      0x01,
                                      0xE0,
                                      0x02,
                                      0x80,
                                      0x00,
                                      0x00,
                                      0x00,
                                      0x00,
                                      0x00,
                                      0x00,
                                      0x00,
                                      0x00,
                                      0x00};
  for (const uint8_t b : frame) bytes.push_back(b);
  return bytes;
}

}  // namespace

TEST(WsqProbe, SizeFromTheFrameHeaderAndAGreyPalette) {
  // The second form puts two stray bytes and two extra 0xFF before the frame marker, which the
  // probe has to pass over to find the same size.
  for (const auto& between : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFF}}) {
    const QueryOutcome o = RunQueryOn(Wsq(17, between), Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_WSQ);
    EXPECT_EQ(o.parm.Head.biWidth, 640);
    // Negative height marks rows stored from the top down.
    EXPECT_EQ(o.parm.Head.biHeight, -480);
    EXPECT_EQ(o.parm.Head.biBitCount, 8);
    EXPECT_EQ(o.parm.Head.biClrUsed, 256u);
    EXPECT_EQ(o.parm.QueryFound, found::kFixedPalette | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_IMAGE_COUNT);
    EXPECT_EQ(o.parm.ColorTable[200].rgbGreen, 200);
  }
}

TEST(WsqProbe, ThreeOutcomes) {
  const std::vector<uint8_t> full = Wsq(17);
  // A declared frame length of 7 ends after the first width byte, so the header is invalid though
  // the bytes are present. The cut at 12 keeps the nine opening bytes, FF A2 and half of the
  // length, which is a shortage after the type is known. A lone 0xFF is too little to name a type
  // at all.
  ExpectOutcomes(
      {
          {"start-of-image code 0xA1", {0xFF, 0xA1, 0xFF, 0xA2}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"one byte", {0xFF}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"frame header of 7 bytes", Wsq(7), VLM_STATUS_INVALID_HEADER, "WSQ "},
          {"cut in the frame header", std::vector<uint8_t>(full.begin(), full.begin() + 12), VLM_STATUS_TRUNCATED,
           "WSQ "},
          // A segment length below its own two bytes is invalid, not a shortage.
          {"segment length 1", {0xFF, 0xA0, 0xFF, 0xA8, 0x00, 0x01, 0xFF, 0xA2}, VLM_STATUS_INVALID_HEADER, "WSQ "},
      },
      Wanting(VLM_FOUND_TYPE));
}

TEST(WsqProbe, EveryPrefixAndWrapPointIsClean) {
  // The extra run ends in 0xFF 0xFF, so cuts and wraps also fall among the bytes skipped before
  // the frame header.
  ExpectCleanSweeps(Wsq(17, {0x00, 0xFF, 0xFF}), Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH));
}
