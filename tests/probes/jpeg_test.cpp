// The JPEG probe, the marker parser and the last-resort start-of-image scan,
// through the real query: encoder-written files for the frame kinds, sampling
// codes, densities, comments and Exif; streams built here for what no encoder
// writes (lossless, JPEG-LS, marker 0xB9, the keyed form, the toolkit's APP1
// segment) and for invalid lengths and precisions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "query/probes/jpeg_markers.h"
#include "query/probes/probes.h"
#include "testing/alloc_counter.h"
#include "testing/probe_harness.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

using namespace query;  // the layer under test

namespace {

using Bytes = std::vector<uint8_t>;

// Everything ProbeJpeg reports for a stream with a frame header.
constexpr uint32_t kJpegFound = VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES |
                                VLM_FOUND_BIT_COUNT | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_IMAGE_COUNT;  // 0x207E

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

const Bytes kStartOfImage = {0xFF, 0xD8};

// A marker segment whose length field says `length`, whatever the body holds.
Bytes SegmentWithLength(uint8_t code, uint16_t length, const Bytes& body) {
  // The length goes out high byte first and is not compared with the body, which is how the
  // invalid cases are made: code 0xDB with length 1 and no body is FF DB 00 01.
  return Join({{0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)}, body});
}

Bytes Segment(uint8_t code, const Bytes& body) {
  // The length field counts its own two bytes. A body above 65533 bytes would wrap it.
  return SegmentWithLength(code, static_cast<uint16_t>(body.size() + 2), body);
}

// Precision, lines, samples per line, then one component entry per sampling byte.
Bytes FrameBody(uint8_t precision, uint16_t lines, uint16_t samples, const Bytes& samplings) {
  // Six fixed bytes, then three per component, so three components make a body of 15 and a segment
  // length of 17.
  Bytes body = {precision,
                static_cast<uint8_t>(lines >> 8),
                static_cast<uint8_t>(lines),
                static_cast<uint8_t>(samples >> 8),
                static_cast<uint8_t>(samples),
                static_cast<uint8_t>(samplings.size())};
  for (size_t i = 0; i < samplings.size(); ++i) {
    // Each entry is an identifier counted from 1, the sampling byte with the horizontal factor in
    // its high half and the vertical in its low half, and quantisation table 0.
    body.insert(body.end(), {static_cast<uint8_t>(i + 1), samplings[i], 0});
  }
  return body;
}

// Lines come before samples, as in the stream: Frame(0xC0, 8, 3, 5, ...) is 5 pixels wide and 3
// high.
Bytes Frame(uint8_t code, uint8_t precision, uint16_t lines, uint16_t samples, const Bytes& samplings) {
  return Segment(code, FrameBody(precision, lines, samples, samplings));
}

// A scan header whose last byte (successive approximation) is `approximation`.
Bytes Scan(uint8_t components, uint8_t approximation) {
  Bytes body = {components};
  // Each component takes two bytes, its identifier and a table byte. With the count byte and the
  // three closing bytes, a scan of one component has segment length 2 + 1 + 2 + 3 = 8, and one of
  // three components has 12.
  for (uint8_t i = 1; i <= components; ++i) body.insert(body.end(), {i, 0});
  body.insert(body.end(), {1, 0, approximation});
  return Segment(0xDA, body);
}

Bytes Baseline(uint16_t lines, uint16_t samples, const Bytes& samplings) {
  // The scan names one component even when the frame has three.
  return Join({kStartOfImage, Frame(0xC0, 8, lines, samples, samplings), Scan(1, 0)});
}

// The toolkit's APP1 body: identifier, version, two carried bytes, orientation, then `rest`.
Bytes ToolkitApp1(uint8_t version, uint8_t a, uint8_t b, uint8_t orientation, const Bytes& rest) {
  // Identifier and fields fill exactly eight bytes before `rest`. The tests read the orientation
  // byte back one lower: stored 7 is reported as 6, 3 as 2 and 1 as 0.
  return Segment(0xE1, Join({{'V', 'L', 'M', 0, version, a, b, orientation}, rest}));
}

// From version 2: eight skipped bytes, the colour counts, `entries` palette entries.
Bytes ToolkitPaletteFields(uint16_t used, uint16_t important, size_t entries) {
  Bytes fields(8, 0xEE);
  // The counts are stored low byte first, unlike the marker lengths around them. `entries` is
  // independent of `used`, so a palette can be longer or shorter than its count says.
  fields.insert(fields.end(), {static_cast<uint8_t>(used), static_cast<uint8_t>(used >> 8),
                               static_cast<uint8_t>(important), static_cast<uint8_t>(important >> 8)});
  for (size_t i = 0; i < entries; ++i) {
    // Entries are blue, green, red. The shift binds tighter than the exclusive or, so green is
    // 0x5A for entries 0 to 255 and 0x5B from 256 on. That tells entry 271 from entry 15, which
    // has the same blue byte.
    fields.insert(fields.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8 ^ 0x5A), 0xA5});
  }
  return fields;
}

// A width of 5 in a result shows that the parser got past the segment under test and read this
// frame.
const Bytes kGreyFrame = Frame(0xC0, 8, 3, 5, {0x11});

// Leading bytes no probe claims: text with no signature in it.
Bytes LeadingText(size_t length) {
  // Plain ASCII, so the text contains no 0xFF and cannot supply half of a marker. It is repeated
  // from the start when more bytes are asked for.
  const std::string line = "this line is not an image header. ";
  Bytes bytes;
  while (bytes.size() < length) bytes.push_back(static_cast<uint8_t>(line[bytes.size() % line.size()]));
  return bytes;
}

}  // namespace

// Frame fields, sampling codes and the raster size from encoder-written files.
TEST(JpegProbe, EncoderFilesGiveTheirFrameFields) {
  // Height is already negative in this table. Sampling codes 0 to 3 stand for a first component of
  // 1x1, 2x1, 2x2 and 1x2. Other factors are packed in 5-bit fields from bit 27 down to bit 2: 4,
  // 1, 1, 1, 1, 1 gives 0x20421084. Sizes are padded rows times lines: 100 pixels at 24 bits are
  // 300 bytes, times 50 lines is 15000.
  const struct {
    const char* file;
    uint32_t code;
    int32_t width;
    int32_t height;
    uint16_t bits;
    uint32_t sampling;
    uint32_t sizeImage;
  } cases[] = {
      {"baseline_100x50_420.jpg", VLM_TYPE_JPEG, 100, -50, 24, 2, 15000},
      {"progressive_100x50_420.jpg", VLM_TYPE_PJPG, 100, -50, 24, 2, 15000},
      {"gray_33x8.jpg", VLM_TYPE_JPEG, 33, -8, 8, 0, 36 * 8},  // rows of 33 bytes padded to 36
      {"sampling_11.jpg", VLM_TYPE_JPEG, 16, -16, 24, 0, 768},
      {"sampling_21.jpg", VLM_TYPE_JPEG, 16, -16, 24, 1, 768},
      {"sampling_12.jpg", VLM_TYPE_JPEG, 16, -16, 24, 3, 768},
      {"sampling_41_packed.jpg", VLM_TYPE_JPEG, 16, -16, 24, 0x20421084, 768},
      {"restart_interval.jpg", VLM_TYPE_JPEG, 16, -16, 24, 2, 768},
      {"cmyk_adobe_4components.jpg", VLM_TYPE_JPEG, 16, -16, 32, 0, 1024},
      {"exif_app1.jpg", VLM_TYPE_JPEG, 16, -16, 24, 2, 768},
      {"two_comments.jpg", VLM_TYPE_JPEG, 16, -16, 24, 1, 768},
      {"keyed_72dpi.jpg", VLM_TYPE_JPEG, 16, -16, 24, 0, 768},
      // Arithmetic coding: frame kinds without a code of their own.
      {"arithmetic_sof9.jpg", VLM_TYPE_JPEG, 16, -16, 24, 2, 768},
      {"arithmetic_progressive_sof10.jpg", VLM_TYPE_JPEG, 16, -16, 24, 2, 768},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const QueryOutcome o = RunQueryOn(Fixture(std::string("jpeg/") + k.file), Wanting(kJpegFound));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(k.code));
    EXPECT_EQ(o.parm.Head.biWidth, k.width);
    EXPECT_EQ(o.parm.Head.biHeight, k.height);
    EXPECT_EQ(o.parm.Head.biBitCount, k.bits);
    EXPECT_EQ(o.parm.Head.biPlanes, 1);
    EXPECT_EQ(o.parm.Head.biSizeImage, k.sizeImage);
    EXPECT_EQ(o.parm.ImageCount, 1);
    EXPECT_EQ(HexText(o.parm.JpegSampling), HexText(k.sampling));
    // Masked, unlike the exact comparisons elsewhere, so a file that carries more than the frame
    // fields may set further bits.
    EXPECT_EQ(o.parm.QueryFound & kJpegFound, kJpegFound);
  }
}

// Frame kinds and precisions no encoder at hand writes.
TEST(JpegMarkers, FrameKindsPrecisionsAndPointTransform) {
  // Every stream holds a 7 x 5 frame, so only the code, depth, sampling and point transform vary.
  // The transform is the scan header's whole last byte, 0x31 included, and is expected only for
  // frames of kind 0xC3: the 0xC7 case has a 2 there and JPEG-LS a 7, and both report 0. In the
  // case with two frame headers, 16 bits pass under 0xC0 only because the earlier 0xC3 made the
  // stream lossless; alone, 16-bit baseline is rejected.
  const struct {
    const char* name;
    Bytes stream;
    uint32_t code;
    uint16_t bits;
    uint32_t sampling;
    uint8_t losslessPt;
  } cases[] = {
      {"12-bit grey baseline", Join({kStartOfImage, Frame(0xC0, 12, 5, 7, {0x11}), Scan(1, 0)}), VLM_TYPE_JPEG, 12, 0,
       0},
      {"extended sequential", Join({kStartOfImage, Frame(0xC1, 8, 5, 7, {0x22, 0x11, 0x11}), Scan(1, 0)}),
       VLM_TYPE_JPEG, 24, 2, 0},
      {"frame marker 0xB9", Join({kStartOfImage, Frame(0xB9, 8, 5, 7, {0x21, 0x11, 0x11}), Scan(1, 0)}), VLM_TYPE_JPGE,
       24, 1, 0},
      {"lossless 16-bit grey, point transform 2", Join({kStartOfImage, Frame(0xC3, 16, 5, 7, {0x11}), Scan(1, 2)}),
       VLM_TYPE_JPGL, 16, 0, 2},
      {"lossless 2-bit grey", Join({kStartOfImage, Frame(0xC3, 2, 5, 7, {0x11}), Scan(1, 0x31)}), VLM_TYPE_JPGL, 2, 0,
       0x31},
      {"lossless colour", Join({kStartOfImage, Frame(0xC3, 8, 5, 7, {0x12, 0x11, 0x11}), Scan(3, 1)}), VLM_TYPE_JPGL,
       24, 3, 1},
      {"JPEG-LS 16-bit grey: its scan header is not read",
       Join({kStartOfImage, Frame(0xF7, 16, 5, 7, {0x11}), Scan(1, 7)}), VLM_TYPE_JLS, 16, 0, 0},
      {"JPEG-LS colour", Join({kStartOfImage, Frame(0xF7, 8, 5, 7, {0x11, 0x11, 0x11}), Scan(3, 7)}), VLM_TYPE_JLS, 24,
       0, 0},
      {"a later frame header keeps the lossless flag and code",
       Join({kStartOfImage, Frame(0xC3, 8, 5, 7, {0x11}), Frame(0xC0, 16, 5, 7, {0x11}), Scan(1, 4)}), VLM_TYPE_JPGL,
       16, 0, 4},
      {"fill bytes before a marker", Join({kStartOfImage, {0xFF, 0xFF}, Frame(0xC0, 8, 5, 7, {0x11}), Scan(1, 0)}),
       VLM_TYPE_JPEG, 8, 0, 0},
      {"stuffed zero and stray bytes between segments",
       Join({kStartOfImage, {0xFF, 0x00, 0x12, 0xD8}, Frame(0xC0, 8, 5, 7, {0x11}), {0x00}, Scan(1, 0)}), VLM_TYPE_JPEG,
       8, 0, 0},
      // Differential and arithmetic kinds: "JPEG", their size read by the rules of their family.
      {"differential sequential", Join({kStartOfImage, Frame(0xC5, 8, 5, 7, {0x22, 0x11, 0x11}), Scan(3, 0)}),
       VLM_TYPE_JPEG, 24, 2, 0},
      {"differential progressive", Join({kStartOfImage, Frame(0xC6, 12, 5, 7, {0x11}), Scan(1, 0)}), VLM_TYPE_JPEG, 12,
       0, 0},
      {"differential lossless 16-bit grey", Join({kStartOfImage, Frame(0xC7, 16, 5, 7, {0x11}), Scan(1, 2)}),
       VLM_TYPE_JPEG, 16, 0, 0},
      {"arithmetic lossless colour", Join({kStartOfImage, Frame(0xCB, 8, 5, 7, {0x21, 0x11, 0x11}), Scan(3, 0)}),
       VLM_TYPE_JPEG, 24, 1, 0},
      {"arithmetic differential sequential", Join({kStartOfImage, Frame(0xCD, 8, 5, 7, Bytes(4, 0x11)), Scan(1, 0)}),
       VLM_TYPE_JPEG, 32, 0, 0},
      {"arithmetic differential progressive", Join({kStartOfImage, Frame(0xCE, 8, 5, 7, {0x11}), Scan(1, 0)}),
       VLM_TYPE_JPEG, 8, 0, 0},
      {"arithmetic differential lossless 2-bit grey", Join({kStartOfImage, Frame(0xCF, 2, 5, 7, {0x11}), Scan(1, 0)}),
       VLM_TYPE_JPEG, 2, 0, 0},
      {"packed factors, fourth component not examined",
       Join({kStartOfImage, Frame(0xC0, 8, 5, 7, {0xF1, 0x2F, 0x34, 0x99}), Scan(1, 0)}), VLM_TYPE_JPEG, 32,
       15u << 27 | 1u << 22 | 2u << 17 | 15u << 12 | 3u << 7 | 4u << 2, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const QueryOutcome o = RunQueryOn(k.stream, Wanting(kJpegFound));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(k.code));
    EXPECT_EQ(o.parm.Head.biWidth, 7);
    EXPECT_EQ(o.parm.Head.biHeight, -5);
    EXPECT_EQ(o.parm.Head.biBitCount, k.bits);
    EXPECT_EQ(HexText(o.parm.JpegSampling), HexText(k.sampling));
    EXPECT_EQ(o.parm.LosslessPt, k.losslessPt);
  }
}

// Each of these is a JPEG stream the query refuses once it has identified it:
// the query fails with -1008 and keeps the code written so far.
TEST(JpegMarkers, InvalidHeadersAreRejectedAfterIdentification) {
  // The complete body is 15 bytes. The case below keeps 13, which is the fixed fields, two entries
  // and the first byte of the third, while the count still says 3.
  const Bytes threeComponents = FrameBody(8, 5, 7, {0x11, 0x11, 0x11});
  // The expected code shows how far parsing got: the frame marker's code is already in place when
  // precision or component count is refused, hence "PJPG", "JPGL" and "JLS ". A frame needs at
  // least length 8, so 7 fails. The short lossless scan states 11 where three components need 2 +
  // 1 + 6 + 3 = 12. Keyed streams carry the same kind of length after their four key bytes, so 1
  // fails there too.
  ExpectOutcomes(
      {
          {"segment length 1", Join({kStartOfImage, SegmentWithLength(0xDB, 1, {}), kGreyFrame}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"segment length 0", Join({kStartOfImage, SegmentWithLength(0xC4, 0, {0, 0, 0, 0}), kGreyFrame}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"first APP0 length 1", Join({kStartOfImage, SegmentWithLength(0xE0, 1, {}), kGreyFrame}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"keyed length 1", Join({{'K', 'E', 'Y', 0, 0, 1}, kGreyFrame}), VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"frame shorter than its fixed fields", Join({kStartOfImage, SegmentWithLength(0xC0, 7, {8, 0, 5, 0, 7, 1})}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"three components without their entries",
           Join({kStartOfImage, Segment(0xC0, Bytes(threeComponents.begin(), threeComponents.begin() + 13)),
                 Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"12-bit colour", Join({kStartOfImage, Frame(0xC0, 12, 5, 7, {0x11, 0x11, 0x11}), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"16-bit baseline grey", Join({kStartOfImage, Frame(0xC0, 16, 5, 7, {0x11}), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"no components", Join({kStartOfImage, Frame(0xC0, 8, 5, 7, {}), Scan(1, 0)}), VLM_STATUS_INVALID_HEADER,
           "JPEG"},
          {"two components", Join({kStartOfImage, Frame(0xC0, 8, 5, 7, {0x11, 0x11}), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"five components", Join({kStartOfImage, Frame(0xC0, 8, 5, 7, Bytes(5, 0x11)), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"progressive 12-bit colour", Join({kStartOfImage, Frame(0xC2, 12, 5, 7, {0x11, 0x11, 0x11}), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "PJPG"},
          {"lossless four components", Join({kStartOfImage, Frame(0xC3, 8, 5, 7, Bytes(4, 0x11)), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPGL"},
          {"lossless 12-bit colour", Join({kStartOfImage, Frame(0xC3, 12, 5, 7, Bytes(3, 0x11)), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPGL"},
          {"lossless 17-bit grey", Join({kStartOfImage, Frame(0xC3, 17, 5, 7, {0x11}), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPGL"},
          {"JPEG-LS 12-bit colour", Join({kStartOfImage, Frame(0xF7, 12, 5, 7, Bytes(3, 0x11)), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JLS "},
          {"arithmetic 12-bit colour", Join({kStartOfImage, Frame(0xC9, 12, 5, 7, Bytes(3, 0x11)), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"arithmetic lossless 17-bit grey", Join({kStartOfImage, Frame(0xCB, 17, 5, 7, {0x11}), Scan(1, 0)}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"lossless scan header length 2",
           Join({kStartOfImage, Frame(0xC3, 8, 5, 7, {0x11}), SegmentWithLength(0xDA, 2, {1, 1, 0, 1, 0, 0})}),
           VLM_STATUS_INVALID_HEADER, "JPGL"},
          {"lossless scan header short for its components",
           Join({kStartOfImage, Frame(0xC3, 8, 5, 7, Bytes(3, 0x11)),
                 SegmentWithLength(0xDA, 11, {3, 1, 0, 2, 0, 3, 0, 1, 0, 0, 0, 0})}),
           VLM_STATUS_INVALID_HEADER, "JPGL"},
      },
      Wanting(VLM_FOUND_TYPE));
}

// Not a JPEG stream, cut short after identification, and rejected after
// identification, all from one file.
TEST(JpegProbe, OneFileCutShortOrDamagedEndsInThreeDistinctWays) {
  const Bytes file = Fixture("jpeg/baseline_100x50_420.jpg");
  // APP0 takes 18 bytes, marker included, and each table segment 2 + 67 = 69, so the frame marker
  // starts at byte 158.
  const size_t frameAt = 2 + 18 + 2 * 69;  // after SOI, APP0 and two quantisation tables
  // Stops the test if the fixture changes its layout, as the edits below would then hit other
  // bytes.
  ASSERT_EQ(file[frameAt + 1], 0xC0);

  Bytes damaged = file;
  // Marker and length take four bytes, so offset 4 is the precision. Cutting at offset 8 leaves
  // both bytes of the line count but just one of the samples per line.
  damaged[frameAt + 4] = 9;  // sample precision
  ExpectOutcomes(
      {
          {"three bytes", Bytes(file.begin(), file.begin() + 3), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"cut inside the frame header", Bytes(file.begin(), file.begin() + frameAt + 8), VLM_STATUS_TRUNCATED,
           "JPEG"},
          {"9-bit samples", damaged, VLM_STATUS_INVALID_HEADER, "JPEG"},
      },
      Wanting(VLM_FOUND_TYPE));
  EXPECT_EQ(RunQueryOn(damaged).parm.Head.biWidth, 100) << "fields written before the rejection stay";
}

// The JFIF density is written in pixels per metre but reported by no bit.
TEST(JpegMarkers, JfifDensityIsWrittenWithoutAFoundBit) {
  // Dots per inch become pixels per metre as value * 10000 / 254, cut to an integer: 72 gives
  // 2834, 300 gives 11811 and 1 gives 39. Dots per centimetre are multiplied by 100. The fields
  // need 14 body bytes, or a length of 16, in both the APP0 and the keyed form; at 13 bytes
  // nothing is written. The segment counts only as the first one, so a comment ahead of it leaves
  // both densities 0.
  const struct {
    const char* name;
    Bytes stream;
    int32_t x;
    int32_t y;
  } cases[] = {
      {"72 dpi", Fixture("jpeg/jfif_72dpi.jpg"), 2834, 2834},
      {"300 dpi", Fixture("jpeg/jfif_300dpi.jpg"), 11811, 11811},
      {"40 dots per cm", Fixture("jpeg/jfif_40dpcm.jpg"), 4000, 4000},
      {"units 0", Fixture("jpeg/baseline_100x50_420.jpg"), 0, 0},
      {"keyed, 72 dpi", Fixture("jpeg/keyed_72dpi.jpg"), 2834, 2834},
      {"different densities",
       Join({kStartOfImage, Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0xFF, 0xFF, 0, 1, 0, 0}), kGreyFrame,
             Scan(1, 0)}),
       65535 * 10000 / 254, 39},
      {"not JFIF",
       Join({kStartOfImage, Segment(0xE0, {'J', 'F', 'X', 'X', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0}), kGreyFrame,
             Scan(1, 0)}),
       0, 0},
      {"JFIF one byte too short",
       Join({kStartOfImage, Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0}), kGreyFrame, Scan(1, 0)}),
       0, 0},
      {"keyed, dots per centimetre",
       Join({{'K', 'E', 'Y', 0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 2, 0, 3, 0, 4, 0, 0}, kGreyFrame, Scan(1, 0)}), 300,
       400},
      {"keyed, one byte too short",
       Join({{'K', 'E', 'Y', 0, 0, 15, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0}, kGreyFrame, Scan(1, 0)}), 0,
       0},
      {"JFIF after another segment is not read",
       Join({kStartOfImage, Segment(0xFE, {'x'}), Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0}),
             kGreyFrame, Scan(1, 0)}),
       0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    QueryOutcome o = RunQueryOn(k.stream, Wanting(VLM_FOUND_TYPE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.Head.biXPelsPerMeter, k.x);
    EXPECT_EQ(o.parm.Head.biYPelsPerMeter, k.y);
    EXPECT_NE(o.parm.QueryFound & VLM_FOUND_WIDTH, 0u) << "the frame after the segment is read";
    // Asks for the resolution itself. Even streams whose density was written above must answer 0,
    // since no bit announces it, and still with status OK.
    o = RunQueryOn(k.stream, Wanting(VLM_FOUND_X_RESOLUTION));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(o.parm.QueryFound & (VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION), 0u);
  }
}

TEST(JpegProbe, KeyedFormIsMarkedOnlyAtTheFirstByte) {
  // The whole frame description is wanted, so a result of 1 also shows that the key in place of a
  // start-of-image marker does not keep the frame from being read.
  QueryOutcome o = RunQueryOn(Fixture("jpeg/keyed_72dpi.jpg"), Wanting(kJpegFound));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.ImageFlags, static_cast<uint32_t>(VLM_IMAGE_KEYED));
  o = RunQueryOn(Fixture("jpeg/jfif_72dpi.jpg"), Wanting(kJpegFound));
  EXPECT_EQ(o.parm.ImageFlags, 0u);
  // The last-resort scan looks only for a start-of-image marker.
  o = RunQueryOn(Join({LeadingText(40), Fixture("jpeg/keyed_72dpi.jpg")}));
  // The same fixture that was described at the first byte is not found behind 40 bytes of text.
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
}

TEST(JpegMarkers, LastCommentIsKeptCutToTheBuffer) {
  const Bytes file = Fixture("jpeg/two_comments.jpg");
  // The buffer includes the terminating zero. The kept text has 20 characters, so 21 bytes hold it
  // whole, 7 bytes hold "second" and 1 byte holds only the terminator. CommentLength counts what
  // was stored, without the zero.
  const struct {
    int32_t commentSize;
    const char* comment;
  } cases[] = {{64, "second, the one kept"}, {21, "second, the one kept"}, {7, "second"}, {1, ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.commentSize);
    // Because the comment is wanted as well, the result of 1 below means its bit is set even when
    // just the empty string fitted.
    QueryRequest request = Wanting(kJpegFound | VLM_FOUND_COMMENT);
    request.commentSize = k.commentSize;
    const QueryOutcome o = RunQueryOn(file, request);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.comment, k.comment);
    EXPECT_EQ(o.parm.CommentLength, strlen(k.comment));
    EXPECT_EQ(o.parm.Head.biWidth, 16) << "the segment's rest is skipped";
  }
  QueryRequest request = Wanting(VLM_FOUND_TYPE);
  request.commentSize = 64;
  // This file has no comment, so the buffer stays empty and the bit clear even though a buffer was
  // offered.
  const QueryOutcome none = RunQueryOn(Fixture("jpeg/sampling_21.jpg"), request);
  EXPECT_EQ(none.result, 1);
  EXPECT_EQ(none.comment, "");
  EXPECT_EQ(none.parm.QueryFound & VLM_FOUND_COMMENT, 0u);
  // The opposite case: the file has comments, but the request gives no buffer, and a comment that
  // cannot be stored is not reported.
  const QueryOutcome noBuffer = RunQueryOn(file, Wanting(VLM_FOUND_TYPE));
  EXPECT_EQ(noBuffer.parm.QueryFound & VLM_FOUND_COMMENT, 0u);
}

TEST(JpegMarkers, ExifIsMarkedByTheTwoZeroBytesAfterItsName) {
  QueryRequest request = Wanting(VLM_FOUND_TYPE);
  request.queryFlags = VLM_QUERY_TIFF_REPAIR_OFFSETS;  // a caller option passes through
  QueryOutcome o = RunQueryOn(Fixture("jpeg/exif_app1.jpg"), request);
  EXPECT_EQ(o.result, 1);
  // QueryFlags is both input and output: the parser adds its Exif mark to the caller's options and
  // must not overwrite them.
  EXPECT_EQ(o.parm.QueryFlags, static_cast<uint32_t>(VLM_QUERY_EXIF | VLM_QUERY_TIFF_REPAIR_OFFSETS));
  // The near misses are a file with no Exif segment, a second byte that is not zero, a body ending
  // after the first zero, and a body shorter than the name. The last one is followed by a segment
  // holding two zeros, which must not be counted as part of it.
  const Bytes notMarked[] = {
      Fixture("jpeg/baseline_100x50_420.jpg"),
      Join({kStartOfImage, Segment(0xE1, {'E', 'x', 'i', 'f', 0, 1, 0, 0}), kGreyFrame, Scan(1, 0)}),
      Join({kStartOfImage, Segment(0xE1, {'E', 'x', 'i', 'f', 0}), kGreyFrame, Scan(1, 0)}),
      Join({kStartOfImage, Segment(0xE1, {'E', 'x', 'i'}), Segment(0xFE, {0, 0}), kGreyFrame, Scan(1, 0)}),
  };
  for (const Bytes& stream : notMarked) {
    o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.QueryFlags, 0u);
    EXPECT_NE(o.parm.QueryFound & VLM_FOUND_WIDTH, 0u) << "the frame after the segment is read";
  }
}

TEST(JpegMarkers, ToolkitApp1Version1CarriesFourBytes) {
  // Twelve more bytes follow, but a version-1 segment has no colour counts.
  const Bytes stream =
      Join({kStartOfImage, ToolkitApp1(1, 0x12, 0x34, 0x07, ToolkitPaletteFields(2, 2, 2)), kGreyFrame, Scan(1, 0)});
  // The colour table is wanted so that ignoring the extra bytes is visible in the result: version
  // 1 cannot supply it, and the query answers 0 with status OK.
  const QueryOutcome o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE | VLM_FOUND_VLM_APP1 | VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(o.result, 0) << "no palette in version 1";
  EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
  EXPECT_EQ(o.parm.ExtVersion, 1u);
  EXPECT_EQ(o.parm.VlmApp1A, 0x12);
  EXPECT_EQ(o.parm.VlmApp1B, 0x34);
  EXPECT_EQ(o.parm.Orientation, 6u);
  // Comparing three bits at once also proves that the colour count bit stayed clear although count
  // bytes are present in the segment.
  EXPECT_EQ(o.parm.QueryFound & (VLM_FOUND_VLM_APP1 | VLM_FOUND_COLORS_USED | VLM_FOUND_COLOR_TABLE),
            static_cast<uint32_t>(VLM_FOUND_VLM_APP1));
  EXPECT_EQ(o.parm.Head.biClrUsed, 0u);
  EXPECT_EQ(o.parm.Head.biWidth, 5);
}

TEST(JpegMarkers, ToolkitApp1ShorterThanItsFieldsIsPassedOver) {
  // The four-byte group of version, two carried bytes and orientation is taken whole or not at
  // all. Version 2 then needs 8 skipped bytes and 4 count bytes; with 11 of those 12 the first
  // group is still reported and the colour counts are not.
  const struct {
    const char* name;
    Bytes segment;
    uint32_t found;
  } cases[] = {
      {"identifier only", Segment(0xE1, {'V', 'L', 'M', 0}), 0},
      {"three bytes after the identifier", Segment(0xE1, {'V', 'L', 'M', 0, 2, 1, 1}), 0},
      {"version 2 without its colour counts", ToolkitApp1(2, 1, 1, 1, Bytes(11, 0)), VLM_FOUND_VLM_APP1},
      {"shorter than an identifier", Segment(0xE1, {'V', 'L', 'M'}), 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const QueryOutcome o =
        RunQueryOn(Join({kStartOfImage, k.segment, kGreyFrame, Scan(1, 0)}), Wanting(VLM_FOUND_TYPE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.QueryFound & (VLM_FOUND_VLM_APP1 | VLM_FOUND_COLORS_USED), k.found);
    // A segment that is too short is no error; the parser steps over it and reads the frame.
    EXPECT_EQ(o.parm.Head.biWidth, 5);
  }
}

TEST(JpegMarkers, ToolkitPaletteIsReadOnlyWhenWanted) {
  // The count of used colours, the important colours and the entries present are 3, 2 and 3. The
  // first two differ so that swapped fields would show.
  const Bytes stream =
      Join({kStartOfImage, ToolkitApp1(2, 0, 0, 1, ToolkitPaletteFields(3, 2, 3)), kGreyFrame, Scan(1, 0)});
  QueryOutcome o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.Orientation, 0u);
  EXPECT_EQ(o.parm.Head.biClrUsed, 3u);
  EXPECT_EQ(o.parm.Head.biClrImportant, 2u);
  const uint32_t bits = VLM_FOUND_VLM_APP1 | VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT | VLM_FOUND_COLOR_TABLE;
  EXPECT_EQ(o.parm.QueryFound & bits, bits);
  // The index is stored as the blue byte, so a palette read in the wrong channel order or from a
  // shifted position fails here.
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(o.parm.ColorTable[i].rgbBlue, i);
    EXPECT_EQ(o.parm.ColorTable[i].rgbGreen, 0x5A);
    EXPECT_EQ(o.parm.ColorTable[i].rgbRed, 0xA5);
    EXPECT_EQ(o.parm.ColorTable[i].rgbReserved, 0);
  }
  // The entry after the last used one keeps its zero.
  EXPECT_EQ(o.parm.ColorTable[3].rgbRed, 0);

  // Without the table among the wanted fields the counts are still reported, but no entry is
  // stored and the palette bytes are skipped with the segment.
  o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE));
  EXPECT_EQ(o.parm.Head.biClrUsed, 3u);
  EXPECT_EQ(o.parm.ColorTable[0].rgbRed, 0);
  EXPECT_EQ(o.parm.Head.biWidth, 5);
}

// ColorTable holds 272 entries and ExtVersion follows it directly: the
// entries beyond are skipped with the segment, and the frame after is read.
TEST(JpegMarkers, ToolkitPaletteBeyondTheColorTableStopsAt272Entries) {
  const Bytes stream =
      Join({kStartOfImage, ToolkitApp1(2, 9, 9, 3, ToolkitPaletteFields(300, 300, 300)), kGreyFrame, Scan(1, 0)});
  const QueryOutcome o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(o.result, 1);
  // The count is reported as the stream states it, so it can be larger than the number of entries
  // stored.
  EXPECT_EQ(o.parm.Head.biClrUsed, 300u);
  // Entry 271 is the last one that fits. Its blue byte is 271 - 256 = 15 and its green byte 0x5B,
  // which shows that the copy ran to the end of the array.
  EXPECT_EQ(o.parm.ColorTable[271].rgbBlue, 271 & 0xFF);
  EXPECT_EQ(o.parm.ColorTable[271].rgbGreen, 1 ^ 0x5A);
  // A 273rd entry would land on this field, so an unchanged 2 shows that the copy stopped in time.
  EXPECT_EQ(o.parm.ExtVersion, 2u);
  EXPECT_EQ(o.parm.Orientation, 2u);
  EXPECT_EQ(o.parm.Head.biWidth, 5);
}

TEST(JpegMarkers, ShortToolkitPaletteIsRejectedOnlyWhenWanted) {
  Bytes fields = ToolkitPaletteFields(10, 0, 10);
  // Leaves 29 of the 30 bytes that ten entries need, with the segment length matching the
  // shortened body. Only the count disagrees with it.
  fields.pop_back();
  const Bytes stream = Join({kStartOfImage, ToolkitApp1(2, 0, 0, 0, fields), kGreyFrame, Scan(1, 0)});
  QueryOutcome o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.parm.Status, VLM_STATUS_INVALID_HEADER);
  EXPECT_EQ(o.parm.ColorTable[0].rgbRed, 0) << "nothing stored from a short palette";
  // The same stream passes when the table is not wanted, as the palette's length matters only if
  // it is to be read.
  o = RunQueryOn(stream, Wanting(VLM_FOUND_TYPE));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.Head.biClrUsed, 10u);
}

// The largest frames have rasters beyond 4 GiB: their size is not reported
// rather than reported wrapped.
TEST(JpegProbe, RasterSizeIsReportedOnlyWhenItFits32Bits) {
  QueryOutcome o = RunQueryOn(Baseline(65535, 65535, {0x11}), Wanting(kJpegFound));
  EXPECT_EQ(o.result, 1);
  // 4294901760, just below 2^32. The unsigned factors keep the product from overflowing a signed
  // int in the test itself.
  EXPECT_EQ(o.parm.Head.biSizeImage, 65536u * 65535u);  // rows of 65535 bytes padded to 65536
  // Three components make rows of 196605 bytes, padded to 196608, and 65535 of them are far beyond
  // 32 bits. The dimensions must still be reported.
  o = RunQueryOn(Baseline(65535, 65535, {0x11, 0x11, 0x11}), Wanting(kJpegFound));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
  EXPECT_EQ(o.parm.Head.biSizeImage, 0u);
  EXPECT_EQ(o.parm.QueryFound & VLM_FOUND_SIZE_IMAGE, 0u);
  EXPECT_EQ(o.parm.Head.biWidth, 65535);
  // A frame whose lines come later (DNL) has no height yet, and no raster size.
  o = RunQueryOn(Baseline(0, 40, {0x11, 0x11, 0x11}), Wanting(kJpegFound));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
  // Compared exactly: a zero line count takes away the height bit and the raster size that depends
  // on it, and nothing else.
  EXPECT_EQ(o.parm.QueryFound, kJpegFound & ~(VLM_FOUND_HEIGHT | VLM_FOUND_SIZE_IMAGE));
  EXPECT_EQ(o.parm.Head.biWidth, 40);
}

// A stream behind other bytes is found by the last place of the chain, with
// the fields the stream alone gives.
TEST(JpegStartScan, FindsAStreamBehindLeadingBytes) {
  const Bytes file = Fixture("jpeg/baseline_100x50_420.jpg");
  const QueryRequest request = Wanting(kJpegFound);
  // The reference for the loop: whatever the stream gives at the first byte must be given again
  // behind other data.
  const QueryOutcome alone = RunQueryOn(file, request);
  // The short prefixes set traps at the join. A single 0xFF makes the data start FF FF D8, and the
  // stream must be found at offset 1, not 0. The four-byte one has 0xFF and 0xD8 separated by a
  // zero, which is no start marker.
  for (const Bytes& leading : {LeadingText(100), Bytes{0xFF}, Bytes{0xFF, 0xFF, 0x00, 0xD8}}) {
    SCOPED_TRACE(leading.size());
    const QueryOutcome o = RunQueryOn(Join({leading, file}), request);
    EXPECT_EQ(o.result, 1);
    // Compares the whole header at once, so a field left over from a failed attempt or filled only
    // on one path would show as well.
    EXPECT_EQ(0, memcmp(&o.parm.Head, &alone.parm.Head, sizeof o.parm.Head));
    EXPECT_EQ(o.parm.QueryFound, alone.parm.QueryFound | VLM_FOUND_EMBEDDED_OFFSET);
    EXPECT_EQ(o.parm.EmbeddedOffset, leading.size());
    EXPECT_EQ(o.parm.JpegSampling, alone.parm.JpegSampling);
    EXPECT_EQ(o.parm.ImageCount, 1);
  }
  EXPECT_EQ(alone.parm.QueryFound & VLM_FOUND_EMBEDDED_OFFSET, 0u) << "a stream at Front is no embedded one";
}

TEST(JpegStartScan, StatusOfTheStreamFoundStands) {
  const Bytes file = Fixture("jpeg/baseline_100x50_420.jpg");
  // The first two are accepted by the scan because their frame header is complete; the parser's
  // verdict is then final. Cut at 200 bytes, the file still holds its frame header, bytes 158 to
  // 176. A precision of 9 passes the scan, which refuses only what cannot be a frame, and is then
  // rejected by the parser. Two bytes of a start marker with nothing behind them are not enough to
  // identify anything.
  ExpectOutcomes(
      {
          {"a stream cut short behind text", Join({LeadingText(100), Bytes(file.begin(), file.begin() + 200)}),
           VLM_STATUS_TRUNCATED, "JPEG"},
          {"9-bit samples behind text", Join({LeadingText(100), kStartOfImage, Frame(0xC0, 9, 5, 7, {0x11})}),
           VLM_STATUS_INVALID_HEADER, "JPEG"},
          {"text alone", LeadingText(300), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"0xD8 0xFF", {0xD8, 0xFF}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"0xFF 0xD8 alone", {0xFF, 0xD8}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"no data", {}, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      },
      Wanting(VLM_FOUND_TYPE));
}

// The bitmap probe calls the parser for pixel data after it has identified
// the file itself; the parser fills only its own fields.
// The last-resort scan takes a start-of-image marker for a stream only when
// marker segments follow it back to back up to a frame header that fits its
// component count. Anything else is no image and leaves nothing behind, and
// the scan goes on after it: a stream may start inside what it passed over.
TEST(JpegStartScan, OnlyMarkerSegmentsReachingAFrameHeaderMakeAStream) {
  const Bytes text = LeadingText(40);
  const Bytes table = Segment(0xDB, Bytes(65, 0));
  // Holds `text` by reference, so it may be used only while that local lives. The leading text
  // keeps the start marker away from the first byte, where the ordinary probe would take it.
  const auto behindText = [&text](std::initializer_list<Bytes> parts) { return Join({text, Join(parts)}); };
  // One component needs a segment length of 8 + 3 = 11. The extra byte pushed below makes it 12,
  // and the scan asks for an exact match.
  Bytes frameBody = FrameBody(8, 3, 5, {0x11});
  frameBody.push_back(0);
  // The scan is stricter than the parser used at the first byte: a stuffed zero or stray byte
  // between segments is passed over there and ends the candidate here. Fill 0xFF bytes before a
  // marker are allowed in both. The false start with an APP1 length of 0xFFFF runs past the data,
  // so the search has to resume inside that segment to find the stream. Only the three cases that
  // find a stream give the fifth value.
  ExpectOutcomes(
      {
          {"text after the marker", behindText({kStartOfImage, text}), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a stuffed zero after it", behindText({kStartOfImage, {0xFF, 0x00}, kGreyFrame}), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"a byte between two segments", behindText({kStartOfImage, table, {0x00}, kGreyFrame}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a scan before any frame", behindText({kStartOfImage, Scan(1, 0), kGreyFrame}), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"an end-of-image marker", behindText({kStartOfImage, {0xFF, 0xD9}, kGreyFrame}), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"a restart marker", behindText({kStartOfImage, {0xFF, 0xD0}, kGreyFrame}), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"a segment length of 1", behindText({kStartOfImage, SegmentWithLength(0xDB, 1, {}), kGreyFrame}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a segment running past the data", behindText({kStartOfImage, SegmentWithLength(0xE1, 60000, text)}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a frame one byte longer than its component", behindText({kStartOfImage, Segment(0xC0, frameBody)}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a frame of precision 0", behindText({kStartOfImage, Frame(0xC0, 0, 3, 5, {0x11})}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a frame of no samples per line", behindText({kStartOfImage, Frame(0xC0, 8, 3, 0, {0x11})}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a frame of no components", behindText({kStartOfImage, Frame(0xC0, 8, 3, 5, {})}), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"the data ends in the frame header", behindText({kStartOfImage, table, {0xFF, 0xC0, 0x00, 0x0B, 8, 0}}),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          // Streams found after a false start, or inside the segment it declared.
          {"a stream after a false start", behindText({kStartOfImage, text, Baseline(5, 7, {0x11})}), VLM_STATUS_OK,
           "JPEG", 1},
          {"a stream inside a false start's segment",
           behindText({kStartOfImage, {0xFF, 0xE1, 0xFF, 0xFF}, Baseline(5, 7, {0x11})}), VLM_STATUS_OK, "JPEG", 1},
          {"every kind of segment that may come before the frame",
           behindText({kStartOfImage,
                       Segment(0xE0, {'J', 'F', 'I', 'F', 0}),
                       {0xFF, 0xFF},
                       table,
                       Segment(0xC4, Bytes(29, 0)),
                       Segment(0xCC, {0, 0}),
                       Segment(0xDD, {0, 1}),
                       Segment(0xEF, {}),
                       Segment(0xF8, {1}),
                       Segment(0xFE, {'c'}),
                       Frame(0xC2, 8, 3, 5, {0x11}),
                       Scan(1, 0)}),
           VLM_STATUS_OK, "PJPG", 1},
      },
      Wanting(VLM_FOUND_TYPE));
}

// Real files: a stream inside an archive member, an audio file's tag or a
// medical image's pixel data is found with the fields the stream alone
// gives, and with where it begins; with the scan off, none is an image. A
// time zone file, whose bytes hold 0xFF 0xD8 pairs, is no image.
TEST(JpegStartScan, RealFiles) {
  // Each container is paired with the bare stream stored in it, whose own result supplies the
  // expected fields. The offset is counted from the container's first byte; in the tar file it is
  // 512, one header block.
  const struct {
    const char* file;
    const char* stream;
    uint32_t offset;
  } cases[] = {
      {"jpeg/zip_stored_baseline_100x50.zip", "jpeg/baseline_100x50_420.jpg", 53},
      {"jpeg/ustar_gray_33x8.tar", "jpeg/gray_33x8.jpg", 512},
      {"jpeg/id3_cover_gray_33x8.mp3", "jpeg/gray_33x8.jpg", 118},
      {"jpeg/dicom_gray_33x8.dcm", "jpeg/gray_33x8.jpg", 846},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const QueryOutcome alone = RunQueryOn(Fixture(k.stream), Wanting(kJpegFound));
    const Bytes file = Fixture(k.file);
    // Wants the offset too, so a result of 1 depends on the scan having reported it.
    const QueryOutcome found = RunQueryOn(file, Wanting(kJpegFound | VLM_FOUND_EMBEDDED_OFFSET));
    EXPECT_EQ(found.result, 1);
    EXPECT_EQ(0, memcmp(&found.parm.Head, &alone.parm.Head, sizeof alone.parm.Head));
    EXPECT_EQ(found.parm.QueryFound, alone.parm.QueryFound | VLM_FOUND_EMBEDDED_OFFSET);
    EXPECT_EQ(found.parm.EmbeddedOffset, k.offset);
    // With the scan off the container must look like unknown data: no bit set and no offset left
    // behind from a partial search.
    const QueryOutcome off = RunQueryOn(file, Wanting(kJpegFound).WithFlags(VLM_QUERY_NO_SCAN));
    EXPECT_EQ(off.result, 0);
    EXPECT_EQ(off.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
    EXPECT_EQ(off.parm.QueryFound, 0u);
    EXPECT_EQ(off.parm.EmbeddedOffset, 0u) << "written only for an image found inside other data";
    // The stream's own place stays where it is whatever probes the option turns off.
    const QueryOutcome atFront = RunQueryOn(Fixture(k.stream), Wanting(kJpegFound).WithFlags(VLM_QUERY_NO_SCAN));
    // The option silences the search, not the probe that looks at the first byte, so the bare
    // stream is still described.
    EXPECT_EQ(atFront.result, 1);
  }
  // Every wrap point of the queue gives the same offset, counted through the wrap.
  ExpectCleanSweeps(Fixture("jpeg/dicom_gray_33x8.dcm"), Wanting(kJpegFound));
  ExpectOutcomes({{"a time zone file", Fixture("jpeg/tzif_right_los_angeles"), VLM_STATUS_NOT_IDENTIFIED, nullptr}},
                 Wanting(VLM_FOUND_TYPE));
}

TEST(JpegMarkers, ParserContractForAnIdentifiedContainer) {
  // Plays the part of a container: it marks the type and writes its own code before handing the
  // cursor to the parser. The queue is gone when the record is returned by value, so callers may
  // look at its fields but not run another query on it.
  const auto parseAsPixelData = [](const Bytes& data, int* result) {
    ParmBlock parm = ZeroParm();
    TestQueue queue(data);
    queue.AttachTo(&parm);
    *result = RunAsProbe(&parm, [&](ProbeCursor* c) {
      parm.QueryFound |= VLM_FOUND_TYPE;
      parm.Head.biCompression = VLM_TYPE_VLMJ;
      return ParseJpegMarkers(&parm, c);
    });
    return parm;
  };
  // Starts at a value the assertions do not expect, so a run that never stored a result fails.
  int result = -1;
  ParmBlock parm = parseAsPixelData(Fixture("jpeg/progressive_100x50_420.jpg"), &result);
  EXPECT_EQ(result, 1);
  // The container's code has been replaced by the one the frame marker stands for.
  EXPECT_EQ(parm.Head.biCompression, VLM_TYPE_PJPG);
  EXPECT_EQ(parm.Head.biHeight, -50);
  EXPECT_EQ(parm.Head.biPlanes, 0) << "planes, raster size and image count are the probe's";
  EXPECT_EQ(parm.Head.biSizeImage, 0u);
  EXPECT_EQ(parm.ImageCount, 0);
  // Exact, so the parser must not claim planes, raster size or image count; a caller that wants
  // them has to set them itself.
  EXPECT_EQ(parm.QueryFound,
            static_cast<uint32_t>(VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT));

  // None of these begins with 0xFF 0xD8 or the key followed by a zero. The container promised JPEG
  // data, so the parser reports an invalid header, where ProbeJpeg on the same kind of bytes
  // leaves Status alone.
  for (const Bytes& notJpeg : {Bytes{'B', 'M', 0, 0, 0}, Bytes{0xFF, 0xD9, 0xFF, 0xE0}, Bytes{'K', 'E', 'Y', 1}}) {
    parm = parseAsPixelData(notJpeg, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(parm.Status, VLM_STATUS_INVALID_HEADER);
    EXPECT_EQ(parm.Head.biCompression, VLM_TYPE_VLMJ) << "the container's code stays";
  }
  // Here the start marker is enough to call the data cut short. The same three bytes as a whole
  // file are reported as not identified.
  parm = parseAsPixelData({0xFF, 0xD8, 0xFF}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(parm.Status, VLM_STATUS_TRUNCATED);
}

// A non-matching first byte gives up at once, leaving Status and QueryFound.
TEST(JpegProbe, NoSignatureReturnsWithoutTouchingTheRecord) {
  for (const Bytes& other : {Bytes{'B', 'M', 1, 2}, Bytes{0xFF, 0xD9, 0, 0}, Bytes{'K', 'E', 'Y', 1}, Bytes{'K'}}) {
    ParmBlock parm = ZeroParm();
    TestQueue queue(other);
    queue.AttachTo(&parm);
    // An arbitrary mark: if it is still there afterwards, the probe has not written Status.
    parm.Status = 77;
    EXPECT_EQ(RunAsProbe(&parm, [&](ProbeCursor* c) { return ProbeJpeg(&parm, c); }), 0);
    EXPECT_EQ(parm.QueryFound, 0u);
    EXPECT_EQ(parm.Head.biPlanes, 0);
    // The single 'K' agrees with the key as far as it goes, and the data ends before that can be
    // decided. Status is therefore compared only for the four-byte inputs.
    if (other.size() == 4) {
      EXPECT_EQ(parm.Status, 77);
    }
  }
}

TEST(JpegProbe, QueryAllocatesNothing) {
  const Bytes file = Fixture("jpeg/two_comments.jpg");
  const Bytes behind = Join({LeadingText(64), file});
  // Both inputs are built before counting starts. Everything up to the final check, including the
  // queue's set-up, has to manage without the heap.
  AllocationWatch watch;
  // Iterates over pointers because a braced list of vectors would copy them, and those copies
  // would be counted as allocations.
  for (const Bytes* bytes : {&file, &behind}) {
    ParmBlock parm = ZeroParm();
    TestQueue queue(*bytes);
    queue.AttachTo(&parm);
    // The comment goes to a stack buffer, so the path that stores one is covered without
    // allocating.
    char comment[32];
    parm.Comment = comment;
    parm.CommentSize = sizeof comment;
    EXPECT_EQ(VelmoraQuery(&parm), 1);
  }
  EXPECT_EQ(watch.count(), 0);
}

TEST(JpegProbe, EveryPrefixAndWrapPointIsClean) {
  const char* files[] = {"baseline_100x50_420.jpg",
                         "progressive_100x50_420.jpg",
                         "gray_33x8.jpg",
                         "sampling_41_packed.jpg",
                         "restart_interval.jpg",
                         "cmyk_adobe_4components.jpg",
                         "exif_app1.jpg",
                         "jfif_300dpi.jpg",
                         "keyed_72dpi.jpg",
                         "arithmetic_sof9.jpg",
                         "arithmetic_progressive_sof10.jpg"};
  // The list takes in both ways a stream can start, plain and keyed, and both greyscale and
  // four-component frames, so cuts and wraps fall in segments of different layouts.
  for (const char* file : files) {
    SCOPED_TRACE(file);
    ExpectCleanSweeps(Fixture(std::string("jpeg/") + file), Wanting(kJpegFound));
  }
  QueryRequest withComment = Wanting(kJpegFound | VLM_FOUND_COMMENT);
  // Too small for the 20-character comment, so the sweeps also run through the path that stores 8
  // characters and a zero and skips the remainder.
  withComment.commentSize = 9;
  ExpectCleanSweeps(Fixture("jpeg/two_comments.jpg"), withComment);
  // Streams for paths the fixtures do not reach: a toolkit palette ahead of a lossless frame whose
  // scan header is read, a keyed start followed by a stuffed zero and a fill byte before a JPEG-LS
  // frame, and a stream that only the last-resort scan can find.
  const struct {
    Bytes stream;
    uint32_t wanted;
  } built[] = {
      {Join({kStartOfImage, ToolkitApp1(2, 1, 2, 3, ToolkitPaletteFields(5, 5, 5)),
             Frame(0xC3, 8, 5, 7, Bytes(3, 0x11)), Scan(3, 2)}),
       kJpegFound | VLM_FOUND_COLOR_TABLE},
      {Join({{'K', 'E', 'Y', 0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0, 0},
             {0xFF, 0x00, 0xFF},
             Frame(0xF7, 16, 5, 7, {0x11}),
             Scan(1, 0)}),
       kJpegFound},
      {Join({LeadingText(30), Baseline(5, 7, {0x21, 0x11, 0x11})}), kJpegFound},
  };
  // Each stream brings its own wanted mask because the palette is read only when asked for;
  // without that bit the sweep would skip over it.
  for (const auto& k : built) ExpectCleanSweeps(k.stream, Wanting(k.wanted));
}
