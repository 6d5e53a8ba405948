// The JPEG 2000 probe through the real query: JP2 files and bare codestreams
// from a real encoder, then hand-edited box walks and SIZ segments for what
// encoders do not write, keeping apart "not JPEG 2000", "cut short" and
// "rejected after identification".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serves both as the wanted mask and as the exact QueryFound expected back. The planes bit is left
// out: DescribesEncoderFiles checks biPlanes is 1 while QueryFound equals this mask, so the probe
// has to fill the planes without reporting them.
constexpr uint32_t kDescribed = VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT |
                                VLM_FOUND_SIZE_IMAGE | VLM_FOUND_IMAGE_COUNT;  // 0x2076

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
// Fields wider than a byte go out high byte first. Bits above the low 16 are dropped; a count of
// 512 becomes 0x02 0x00.
void AppendWord(Bytes& out, uint32_t v) { Append(out, {uint8_t(v >> 8), uint8_t(v)}); }
void AppendDword(Bytes& out, uint32_t v) {
  Append(out, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// The leading dword, 12, is the box's own length and equals the size of this array.
// RefusedOrRejected keeps 8 or 11 of these bytes and replaces the rest.
const Bytes kSignatureBox = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

// SOC and a SIZ segment with the given Ssiz bytes (XRsiz = YRsiz = 1), then
// EOC. width and height are the reference grid's (Xsiz, Ysiz); the image
// starts at (x, y) on it.
Bytes Codestream(uint32_t width, uint32_t height, const std::vector<uint8_t>& ssiz, uint32_t x = 0, uint32_t y = 0) {
  Bytes out = {0xFF, 0x4F, 0xFF, 0x51};
  // The segment length counts itself but not the marker: 2 for the length, 2 for Rsiz, 32 for
  // eight dwords, 2 for the component count, then 3 per component. Three components give 38 + 9 =
  // 47, and the whole stream takes 4 + 47 + 2 = 53 bytes.
  AppendWord(out, 38 + 3 * static_cast<uint32_t>(ssiz.size()));
  AppendWord(out, 0);  // Rsiz
  AppendDword(out, width);
  AppendDword(out, height);
  AppendDword(out, x);
  AppendDword(out, y);
  AppendDword(out, width);  // one tile
  AppendDword(out, height);
  for (int i = 0; i < 2; ++i) AppendDword(out, 0);  // tile offset
  AppendWord(out, static_cast<uint32_t>(ssiz.size()));
  // The low seven bits of Ssiz hold the depth less one and the top bit marks signed samples: 7 is
  // 8 bits unsigned, 0x8B is 12 bits signed.
  for (uint8_t s : ssiz) Append(out, {s, 1, 1});
  Append(out, {0xFF, 0xD9});
  return out;
}

Bytes Box(const char* type, const Bytes& contents) {
  Bytes out;
  // The length covers the 8 header bytes as well, so the 12 content bytes of kFileType make a box
  // of 20 and an empty box has length 8.
  AppendDword(out, 8 + static_cast<uint32_t>(contents.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// A box with LBox 1 and the given XLBox halves.
Bytes LongBox(const char* type, uint32_t high, uint32_t low, const Bytes& contents) {
  Bytes out;
  // The 64-bit length is passed in rather than computed, so a case can state a wrong one. A true
  // value counts 16 header bytes plus the contents: 4 content bytes need a low half of 20.
  AppendDword(out, 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
  AppendDword(out, high);
  AppendDword(out, low);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kFileType = Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
// A 4 x 3 image of 24 bits in 53 bytes. Tests cut and splice it at fixed offsets: the SIZ marker
// starts at byte 2 and the last Ssiz is byte 48. Changing the arguments or Codestream moves both.
const Bytes kSmallCodestream = Codestream(4, 3, {7, 7, 7});

}  // namespace

TEST(Jpeg2000Probe, DescribesEncoderFiles) {
  struct Case {
    const char* file;
    int32_t width, height;
    uint16_t bits;
    uint32_t sizeImage;
  };
  // The last column is rows times stride, the stride being the row's bits rounded up to whole
  // bytes and then to a multiple of 4. For 13 pixels of 24 bits that is 39 bytes, padded to 40.
  const Case cases[] = {
      {"rgb8_13x7.jp2", 13, 7, 24, 7 * 40},  // ftyp and jp2h ahead of the codestream box
      {"rgba8_5x3.jp2", 5, 3, 32, 3 * 20},   // jp2h with a channel definition box
      {"grey8_9x5.j2k", 9, 5, 8, 5 * 12},
      {"grey12_6x4.j2k", 6, 4, 12, 4 * 12},  // 72 bits round up to 9 bytes, then 12
      // The image area starts at (3, 2) on a reference grid of 16 x 9: the
      // image is the grid less the offset.
      {"rgb8_13x7_origin_3x2.j2k", 13, 7, 24, 7 * 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = Fixture(std::string("jpeg2000/") + c.file);
    // Starts after the fixture is loaded, since building that vector allocates. Whatever
    // RunQueryOn itself does is inside the counted span.
    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(bytes, Wanting(kDescribed));
    EXPECT_EQ(watch.count(), 0);
    const VlmBitmapInfoHeader& h = o.parm.Head;
    // A failure here ends the whole test, not just this file's turn, because the header checks
    // below mean nothing without a described image.
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.parm.QueryFound, kDescribed);
    EXPECT_EQ(TypeCodeText(h.biCompression), "J2K ");
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, -c.height);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biSizeImage, c.sizeImage);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    // Comes after the count has been checked, so allocations made by the sweep cannot disturb it.
    ExpectCleanSweeps(bytes, Wanting(kDescribed));
  }
}

TEST(Jpeg2000Probe, SizSegments) {
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t width, height;
    uint16_t bits;
    uint32_t found;
    uint32_t sizeImage;
  };
  // 0x7F means 127 + 1 = 128 bits, the deepest value seven bits can state. This sum is one more
  // than biBitCount can hold and would wrap to 0, so the case expects neither the bit count nor
  // the raster size to be reported.
  std::vector<uint8_t> manyDeep(512, 0x7F);  // 512 components of 128 bits: 65536
  std::vector<uint8_t> justFits(511, 0x7F);
  justFits.push_back(0x7E);  // 511 * 128 + 127 = 65535
  // The grid alone may exceed 2^31 - 1 as long as the image does not: 0xFFFFFFFF less 0xFFFFFFFE
  // is a width of 1. Raster sizes are pinned on both sides of 32 bits: 4 bytes times 0x3FFFFFFF
  // rows is 0xFFFFFFFC and still reported, one row more is 2^32 and is not. The mixed depths add
  // up to 25 bits, so 3 pixels take 75 bits, 10 bytes, padded to 12.
  const Case cases[] = {
      {"640 x 480, three 8-bit components", Codestream(640, 480, {7, 7, 7}), 640, 480, 24, kDescribed, 921600},
      {"one signed 12-bit component", Codestream(10, 2, {0x8B}), 10, 2, 12, kDescribed, 2 * 16},
      {"depths differ per component", Codestream(3, 1, {0x87, 0x00, 0x0F}), 3, 1, 8 + 1 + 16, kDescribed, 12},
      {"bit count 65535", Codestream(1, 1, justFits), 1, 1, 0xFFFF, kDescribed, 8192},
      {"bit count above 16 bits", Codestream(3, 2, manyDeep), 3, 2, 0,
       VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_IMAGE_COUNT, 0},
      {"image offset (5, 128) on a grid of 127 x 227", Codestream(127, 227, {7}, 5, 128), 122, 99, 8, kDescribed,
       99 * 124},
      {"largest offsets", Codestream(0xFFFFFFFF, 0xFFFFFFFF, {7}, 0xFFFFFFFE, 0xFFFFFFFE), 1, 1, 8, kDescribed, 4},
      {"largest dimensions", Codestream(0x7FFFFFFF, 0x7FFFFFFF, {0}), 0x7FFFFFFF, 0x7FFFFFFF, 1,
       VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT | VLM_FOUND_IMAGE_COUNT,
       0},  // no 32-bit size
      {"size of 4 GiB - 4", Codestream(1, 0x3FFFFFFF, {7, 7, 7, 7}), 1, 0x3FFFFFFF, 32, kDescribed, 0xFFFFFFFCu},
      {"size of 4 GiB", Codestream(1, 0x40000000, {7, 7, 7, 7}), 1, 0x40000000, 32,
       VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT | VLM_FOUND_IMAGE_COUNT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, Wanting(kDescribed));
    const VlmBitmapInfoHeader& h = o.parm.Head;
    // The result is 1 only if every wanted field was found. A field that cannot be expressed is
    // not an error, which is why Status stays OK below even where the result is 0.
    EXPECT_EQ(o.result, c.found == kDescribed ? 1 : 0);
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(o.parm.QueryFound, c.found);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, -c.height);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biSizeImage, c.sizeImage);
  }
}

// The walk to SIZ: JP2 boxes passed over by their lengths, optional 0xFF
// bytes before markers, marker segments ahead of SIZ, and the end of the
// codestream before any SIZ.
TEST(Jpeg2000Probe, WalksToTheSizSegment) {
  Bytes extraFill = kSmallCodestream;
  extraFill.insert(extraFill.begin(), {0xFF, 0xFF});      // three 0xFF before 0x4F
  // The first insertion moved everything by two, so the SIZ marker is now at bytes 4 and 5.
  // Inserting at 5 puts the fill between its 0xFF and its 0x51.
  extraFill.insert(extraFill.begin() + 5, {0xFF, 0xFF});  // and before the SIZ code
  const Bytes comment = {0xFF, 0x64, 0x00, 0x06, 0x00, 0x01, 'h', 'i'};
  Bytes commentFirst = {0xFF, 0x4F};
  commentFirst.insert(commentFirst.end(), comment.begin(), comment.end());
  // Skips the first two bytes of the small codestream, its SOC, because commentFirst already
  // starts with one.
  commentFirst.insert(commentFirst.end(), kSmallCodestream.begin() + 2, kSmallCodestream.end());
  // The image header contents are all zero, yet the case expects 4 x 3 at 24 bits. The answer
  // therefore has to come from the SIZ segment and not from this box.
  const Bytes jp2Header = Box("jp2h", Box("ihdr", Bytes(14, 0)));

  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each entry wraps or pads the same small image, so one set of expected values serves all of
  // them. In the codestream box with a 64-bit length, 16 covers only the header; the case still
  // expects the codestream behind it to be read.
  const Case cases[] = {
      {"bare codestream", kSmallCodestream},
      {"fill bytes before markers", extraFill},
      {"a marker segment ahead of SIZ", commentFirst},
      {"JP2 with ftyp and jp2h", Concat({kSignatureBox, kFileType, jp2Header, Box("jp2c", kSmallCodestream)})},
      {"an empty box", Concat({kSignatureBox, Box("free", {}), Box("jp2c", kSmallCodestream)})},
      {"a box with a 64-bit length",
       Concat({kSignatureBox, LongBox("uuid", 0, 20, {1, 2, 3, 4}), Box("jp2c", kSmallCodestream)})},
      {"a codestream box with a 64-bit length", Concat({kSignatureBox, LongBox("jp2c", 0, 16, kSmallCodestream)})},
      {"a codestream box of length 0 (to the end)",
       Concat({kSignatureBox, kFileType, Bytes{0, 0, 0, 0, 'j', 'p', '2', 'c'}, kSmallCodestream})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, Wanting(kDescribed));
    EXPECT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.parm.QueryFound, kDescribed);
    EXPECT_EQ(o.parm.Head.biWidth, 4);
    EXPECT_EQ(o.parm.Head.biHeight, -3);
    EXPECT_EQ(o.parm.Head.biBitCount, 24);
    ExpectCleanSweeps(c.bytes, Wanting(kDescribed));
  }
}

TEST(Jpeg2000Probe, EndOfCodestreamBeforeSizIdentifiesOnly) {
  // The second stream has a marker segment of length 3, one payload byte after the length, between
  // SOC and the end marker. The walk has to step over it exactly to meet 0xFF 0xD9.
  for (const Bytes& bytes : {Bytes{0xFF, 0x4F, 0xFF, 0xD9},
                             Concat({kSignatureBox, Box("jp2c", {0xFF, 0x4F, 0xFF, 0x64, 0, 3, 0, 0xFF, 0xD9})})}) {
    const QueryOutcome o = RunQueryOn(bytes);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), "J2K ");
    EXPECT_EQ(o.parm.Head.biPlanes, 1);
    EXPECT_EQ(o.parm.Head.biWidth, 0);
    // With size wanted, the answer is "identified, size not found".
    const QueryOutcome sized = RunQueryOn(bytes, Wanting(kDescribed));
    EXPECT_EQ(sized.result, 0);
    EXPECT_EQ(sized.parm.Status, VLM_STATUS_OK);
    // The image count is reported along with the type even when no size was ever read.
    EXPECT_EQ(sized.parm.QueryFound, uint32_t{VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT});
  }
}

// The three ways data that is or looks like JPEG 2000 fails.
TEST(Jpeg2000Probe, RefusedOrRejected) {
  // Keeps the first bytes of the signature and appends a replacement, then a valid codestream box.
  // Both uses add up to 12 bytes, 8 + 4 and 11 + 1, so the damaged signature is the only reason to
  // refuse the data.
  const auto signatureThen = [](size_t kept, const Bytes& rest) {
    Bytes out(kSignatureBox.begin(), kSignatureBox.begin() + kept);
    out.insert(out.end(), rest.begin(), rest.end());
    return Concat({out, Box("jp2c", kSmallCodestream)});
  };
  Bytes noComponents = Codestream(4, 3, {});
  // The length field counts its own two bytes, so 1 cannot be valid. The SIZ marker behind it must
  // not be reached.
  Bytes shortSegment = {0xFF, 0x4F, 0xFF, 0x64, 0x00, 0x01, 0xFF, 0x51};
  const Bytes grid = Codestream(4, 3, {7});
  Bytes wideGrid = grid, tallGrid = grid;
  // Byte 8 is the top byte of Xsiz, after SOC, the SIZ marker, the length and Rsiz at two bytes
  // each. Ysiz follows at byte 12.
  wideGrid[8] = 0x80;   // Xsiz 2^31 + 4
  tallGrid[12] = 0xFF;  // Ysiz above 2^31

  // Signature damage leaves no type code at all, while each later failure keeps "J2K " beside its
  // status. The length limits are probed just below the header sizes, 7 for a short box and 15 for
  // a long one. A high half of 1 means 2^32 + 16. The cut at 48 bytes stops right before the third
  // component's entry, though the segment length still promises it.
  ExpectOutcomes(
      {
          // Not JPEG 2000: the chain goes on and nothing else claims the data.
          {"first 8 signature bytes, then something else", signatureThen(8, {'a', 'b', 'c', 'd'}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"last signature byte differs", signatureThen(11, {0x0B}), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"SOC not followed by 0xFF", {0xFF, 0x4F, 0x00, 0x51}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"SIZ with no SOC", {0xFF, 0x51, 0xFF, 0x4F}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"only 0xFF bytes", Bytes(16, 0xFF), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          // Identified, then cut short.
          {"signature box only", kSignatureBox, VLM_STATUS_TRUNCATED, "J2K "},
          {"SIZ cut before its last Ssiz", Bytes(kSmallCodestream.begin(), kSmallCodestream.begin() + 48),
           VLM_STATUS_TRUNCATED, "J2K "},
          {"data ends before the codestream box", Concat({kSignatureBox, Box("jp2h", Bytes(4, 0))}),
           VLM_STATUS_TRUNCATED, "J2K "},
          // Identified, then rejected.
          {"a box of length 0 ahead of the codestream box",
           Concat({kSignatureBox, Bytes{0, 0, 0, 0, 'j', 'p', '2', 'h'}, Box("jp2c", kSmallCodestream)}),
           VLM_STATUS_INVALID_HEADER, "J2K "},
          {"a box of length 7",
           Concat({kSignatureBox, Bytes{0, 0, 0, 7, 'j', 'p', '2', 'h'}, Box("jp2c", kSmallCodestream)}),
           VLM_STATUS_INVALID_HEADER, "J2K "},
          {"a 64-bit length of 2^32 or more",
           Concat({kSignatureBox, LongBox("uuid", 1, 16, {}), Box("jp2c", kSmallCodestream)}),
           VLM_STATUS_INVALID_HEADER, "J2K "},
          {"a 64-bit length below 16",
           Concat({kSignatureBox, LongBox("uuid", 0, 15, {}), Box("jp2c", kSmallCodestream)}),
           VLM_STATUS_INVALID_HEADER, "J2K "},
          {"a codestream box that does not start with SOC",
           Concat({kSignatureBox, Box("jp2c", Bytes(kSmallCodestream.begin() + 2, kSmallCodestream.end()))}),
           VLM_STATUS_INVALID_HEADER, "J2K "},
          {"SIZ with no components", noComponents, VLM_STATUS_INVALID_HEADER, "J2K "},
          {"a marker segment length below 2", shortSegment, VLM_STATUS_INVALID_HEADER, "J2K "},
          {"Xsiz above 2^31 - 1", wideGrid, VLM_STATUS_INVALID_HEADER, "J2K "},
          {"Ysiz above 2^31 - 1", tallGrid, VLM_STATUS_INVALID_HEADER, "J2K "},
          // No image area: the offset at or past the grid's extent.
          {"zero width", Codestream(0, 5, {7}), VLM_STATUS_INVALID_HEADER, "J2K "},
          {"zero height, as the offset equals the grid's", Codestream(64, 64, {15}, 0, 64), VLM_STATUS_INVALID_HEADER,
           "J2K "},
          {"offset past the grid", Codestream(64, 64, {7}, 65, 0), VLM_STATUS_INVALID_HEADER, "J2K "},
          {"an image wider than 2^31 - 1", Codestream(0xFFFFFFFF, 4, {7}), VLM_STATUS_INVALID_HEADER, "J2K "},
      },
      Wanting(kDescribed));
}
