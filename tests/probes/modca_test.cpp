// The MO:DCA and IOCA probe through the real query: bare image segments, page
// selection in documents, the forms a structured field may take, image
// content cut across IPD fields, and the ways a document is declined, cut
// short or rejected.
//
// Print files written by Apache FOP are fixtures; the rest is built here:
//
//   structured field  [5A] LL LL D3 TT CC FF 00 00 [extension] data [padding]
//     LL LL   length from itself to the field's end (8 + extension + data + padding)
//     FF      flags: 0x01 extension, 0x04 segmented, 0x10 padding
//     extension  first byte = extension length, itself included
//     padding    short form: the last byte gives the padding length;
//                long form: the last byte is 0 and the two before give it
//   document  Begin Document, pages, End Document, after which a print file
//             may carry no-operation fields, Begin Print File and resource
//             groups (Begin Resource Group, resources, End Resource Group)
//   page      Begin Page, fields (an Image Data Descriptor, IPD fields), End Page
//   IOCA      70 00 91 01 FF, then self-defining fields (code, 8-bit length,
//             parameters; FE xx with a 16-bit length), up to FE 92 (image data)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left operand by value, so the append works on a copy (or on a moved-in temporary). The
// operands stay unchanged, which lets shared constants such as kSegmentStart be joined again and
// again.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Picks bits 8 to 15 and drops whatever lies above them, so it also yields the middle byte of a
// 24-bit field identifier: High(0xD3A8AF) is 0xA8.
uint8_t High(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v); }

// ---- IOCA self-defining fields ----

Bytes SizeParameters(uint8_t unitBase, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  // Nine bytes, 16-bit values high byte first: 2400 becomes 09 60. The same layout serves as the
  // data of an Image Data Descriptor and as the parameters of the IOCA size field, so both users
  // share this function.
  return {unitBase, High(x), Low(x), High(y), Low(y), High(width), Low(width), High(height), Low(height)};
}
Bytes ImageSize(uint8_t unitBase, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  // The length byte 0x09 is written by hand and has to match the nine bytes SizeParameters
  // returns; a change to one needs the other.
  return Bytes{0x94, 0x09} + SizeParameters(unitBase, x, y, width, height);
}
// The compression byte comes first, then the recording byte. The tests expect 0x82 and 0x01 to
// pass as compression; recording 0x01 leaves the height negative and 0x03 makes it positive.
Bytes Encoding(uint8_t compression, uint8_t recording) { return {0x95, 0x02, compression, recording}; }
Bytes ElementSize(uint8_t bits) { return {0x96, 0x01, bits}; }
// The defaults are values the probe accepts, so a test can vary one byte at a time. Flag 0x02 must
// be set; adding 0x01 (flags 0x03) swaps the two colours. Formats 2 and 3 are expected to pass,
// format 1 and a third byte of 2 are not.
Bytes Structure(uint8_t flags, uint8_t format = 2, uint8_t third = 1) { return {0x9B, 0x03, flags, format, third}; }
// The long form of a self-defining field: code FE 92, then the 16-bit length 00 04, then four
// bytes of data. Reaching this code is what completes the description of the image.
const Bytes kImageData = {0xFE, 0x92, 0x00, 0x04, 0xAA, 0xAA, 0xAA, 0xAA};
const Bytes kSegmentStart = {0x70, 0x00, 0x91, 0x01, 0xFF};

// With unit base 0 the resolution counts units per ten inches, so 3000 is 300 dpi. Per metre that
// is 3000 / 0.254 = 11811, the value the tests expect.
const Bytes kSize300 = ImageSize(0, 3000, 3000, 1728, 2200);
const Bytes kG4 = Encoding(0x82, 0x01);

// A segment with these parameters, ending in four bytes of image data.
Bytes Segment(const Bytes& parameters) { return kSegmentStart + parameters + kImageData; }

// ---- structured fields ----

constexpr uint32_t kBeginDocument = 0xD3A8A8, kEndDocument = 0xD3A9A8, kBeginPage = 0xD3A8AF, kEndPage = 0xD3A9AF,
                   kDescriptor = 0xD3A6FB, kIpd = 0xD3EEFB, kNop = 0xD3EEEE, kEndImage = 0xD3A9FB;
// Read as D3 TT CC, TT 0xA8 opens an object and 0xA9 closes it, while CC names the kind of object.
// A Begin and its End thus differ in the middle byte alone.
constexpr uint32_t kBeginPrintFile = 0xD3A8A5, kBeginResourceGroup = 0xD3A8C6, kEndResourceGroup = 0xD3A9C6,
                   kBeginResource = 0xD3A8CE, kEndResource = 0xD3A9CE, kBeginImage = 0xD3A8FB,
                   kIncludeObject = 0xD3AFC3;

// How a field is wrapped, apart from its identifier and data. The default value gives the plain
// form: no carriage-control byte, no extension, no padding, flags 0.
struct Shape {
  bool carriageControl = false;
  uint8_t extension = 0;  // extension bytes, its length byte included
  // Counts every padding byte, those that hold the length included. 0 means no padding, whatever
  // longPadding says. The short form stores the count in one byte, so it needs a value from 1 to
  // 255.
  uint16_t padding = 0;
  // Needs a padding of at least 3, because the long form's own length takes three bytes and Field
  // subtracts them before filling.
  bool longPadding = false;
  // Sets the flag and nothing else: the caller has to supply the field that continues this one.
  bool segmented = false;
};

// Builds extension, data and padding first, because the length in the front part depends on their
// total size. The length is not range-checked, so the body must stay at or below 65527 bytes to
// fit 16 bits along with the 8 bytes ahead of it.
Bytes Field(uint32_t id, const Bytes& data = {}, const Shape& shape = {}) {
  Bytes body;
  if (shape.extension != 0) {
    // The filler is 0x11 rather than 0, so that a reader which fails to skip the extension takes
    // in wrong values instead of harmless zeros. The first byte is then overwritten with the
    // extension's length.
    body.assign(shape.extension, 0x11);
    body[0] = shape.extension;
  }
  body = body + data;
  if (shape.padding != 0) {
    if (shape.longPadding) {
      // Zeros up to the last three bytes, then the 16-bit count and a closing 0. A padding of 300
      // gives 297 zeros followed by 01 2C 00; a padding of 3 gives no filler, just 00 03 00.
      body.resize(body.size() + shape.padding - 3, 0);
      body = body + Bytes{High(shape.padding), Low(shape.padding), 0};
    } else {
      // A padding of 7 gives six zeros followed by 07.
      body.resize(body.size() + shape.padding - 1, 0);
      body.push_back(Low(shape.padding));
    }
  }
  // The 8 covers two length bytes, three identifier bytes, the flags and two zero bytes. The
  // carriage-control byte stands ahead of the length and is not counted.
  const uint32_t length = 8 + static_cast<uint32_t>(body.size());
  // The flags follow from the shape, so an extension or padding can't be present without being
  // announced. Tests that need a contradictory field edit the finished bytes.
  const uint8_t flags = (shape.extension ? 0x01 : 0) | (shape.segmented ? 0x04 : 0) | (shape.padding ? 0x10 : 0);
  Bytes field = shape.carriageControl ? Bytes{0x5A} : Bytes{};
  return field + Bytes{High(length), Low(length), static_cast<uint8_t>(id >> 16), High(id), Low(id), flags, 0, 0} +
         body;
}

// Four bytes long, which makes an End Document field from DocumentOf 12 bytes: dropping the last
// two cuts inside the name.
const Bytes kName = {0xC4, 0xD6, 0xC3, 0xF1};

// Begin Page and End Page both carry the name, in the plain field form. Tests that need a page
// with bare or specially shaped fields put it together from Field calls.
Bytes PageOf(const Bytes& fields) { return Field(kBeginPage, kName) + fields + Field(kEndPage, kName); }
Bytes DocumentOf(const Bytes& pages) { return Field(kBeginDocument, kName) + pages + Field(kEndDocument, kName); }

// count must not exceed the size of bytes, or the end iterator would move ahead of the beginning.
Bytes WithoutLast(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.end() - count); }

// One page with one image whose content sits in a single IPD field.
Bytes OneImageDocument(const Bytes& content) { return DocumentOf(PageOf(Field(kIpd, content))); }

// ---- running ----

constexpr uint32_t kContentFound = found::kFixedPalette & ~uint32_t{VLM_FOUND_TYPE};  // 0x8619
// The probe reports width and height together: both bits are set when a size was read, neither
// when none was.
constexpr uint32_t kSizeFound = VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT;
// Kept apart from the size bits because a unit base other than 0 or 1 still gives a size but no
// resolution.
constexpr uint32_t kResolutionFound = VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;

// Nonzero, so the query area is left as the probe wrote it.
const QueryRequest kIdentify = Wanting(VLM_FOUND_TYPE);

// Compares the whole parameter block as raw bytes, so a difference in a field that no test checks
// by name also counts. It suits outcomes of the same request; another image number would make the
// blocks differ.
bool SameParm(const QueryOutcome& a, const QueryOutcome& b) {
  return a.result == b.result && memcmp(&a.parm, &b.parm, sizeof a.parm) == 0;
}

// Text for failure messages. Status is printed next to the result because the result just tells
// success from failure, while Status says which check ended the query.
std::string Summary(const QueryOutcome& o) {
  const VlmBitmapInfoHeader& h = o.parm.Head;
  return "result " + std::to_string(o.result) + ", Status " + std::to_string(o.parm.Status) + ", " +
         TypeCodeText(h.biCompression) + " " + std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight) +
         ", pages " + std::to_string(o.parm.ImageCount);
}

// Checks the two palette entries of a one-bit image. Both are greys, so one level stands for blue,
// green and red; the reserved byte must be 0.
void ExpectColours(const ParmBlock& p, uint8_t first, uint8_t second) {
  for (int i = 0; i < 2; ++i) {
    const VlmRgbQuad& q = p.ColorTable[i];
    const uint8_t level = i == 0 ? first : second;
    EXPECT_EQ(q.rgbBlue, level);
    EXPECT_EQ(q.rgbGreen, level);
    EXPECT_EQ(q.rgbRed, level);
    EXPECT_EQ(q.rgbReserved, 0);
  }
}

}  // namespace

TEST(ModcaProbe, BareSegments) {
  // A name of four bytes moves Begin Image Content (91 01 FF) from offset 2 to offset 6, so the
  // probe has to use the name length in the second byte to find it.
  const Bytes named = {0x70, 0x04, 0xC9, 0xD4, 0xC7, 0xF1, 0x91, 0x01, 0xFF};
  struct Case {
    const char* name;
    Bytes bytes;
    // The height is negative when rows run from top to bottom, as in a bitmap header, and positive
    // for recording 0x03.
    int32_t width, height, xPels, yPels;
    uint32_t found;
    bool coloursSwapped;
  };
  // A bare segment is one image: its count comes with its identification.
  const uint32_t identified = VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT;
  // The bits for a fully described image. The comparison below is exact, so a bit set without its
  // value being read fails as well as a missing one.
  const uint32_t full = identified | kContentFound | kSizeFound | kResolutionFound;
  // Unit base 0 divides by 0.254 and rounds: 2400 gives 9448.8, so 9449, and 1200 gives 4724. Unit
  // base 1 multiplies by ten: 1181 gives 11810. The unknown FE B8 field holds 94 08 as its data,
  // which would look like a size field of the wrong length if the probe searched for codes instead
  // of skipping by length. Recording order is tested on both sides of the size field, as the sign
  // of the height must not depend on which comes first.
  const Case cases[] = {
      {"300 dpi", Fixture("modca/bare_segment_300dpi.ica"), 1728, -2200, 11811, 11811, full, false},
      {"named segment", named + kSize300 + kG4 + kImageData, 1728, -2200, 11811, 11811, full, false},
      {"units per ten inches", Segment(ImageSize(0, 2400, 1200, 10, 20) + kG4), 10, -20, 9449, 4724, full, false},
      {"units per ten centimetres", Segment(ImageSize(1, 1181, 11811, 10, 20)), 10, -20, 11810, 118110, full, false},
      {"other unit base", Segment(ImageSize(2, 1181, 1181, 10, 20)), 10, -20, 0, 0,
       identified | kContentFound | kSizeFound, false},
      {"bottom to top, recorded after the size", Segment(kSize300 + Encoding(0x01, 0x03)), 1728, 2200, 11811, 11811,
       full, false},
      {"bottom to top, recorded before the size", Segment(Encoding(0x82, 0x03) + kSize300), 1728, 2200, 11811, 11811,
       full, false},
      {"colours swapped", Segment(kSize300 + ElementSize(1) + Structure(0x03, 3)), 1728, -2200, 11811, 11811, full,
       true},
      {"structure without swap", Segment(kSize300 + Structure(0x02)), 1728, -2200, 11811, 11811, full, false},
      {"unknown fields passed over", Segment(Bytes{0x97, 0x03, 1, 2, 3, 0xFE, 0xB8, 0x00, 0x02, 0x94, 0x08} + kSize300),
       1728, -2200, 11811, 11811, full, false},
      {"no size parameter", Segment(kG4), 0, 0, 0, 0, identified | kContentFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, kIdentify);
    const ParmBlock& p = o.parm;
    // Stops the whole test, the remaining cases included, since the header fields mean little once
    // the query has failed.
    ASSERT_EQ(o.result, 1) << Summary(o);
    EXPECT_EQ(p.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), "IOCA");
    EXPECT_EQ(p.QueryFound, c.found);
    EXPECT_EQ(p.Head.biSize, 40u);
    EXPECT_EQ(p.Head.biPlanes, 1);
    EXPECT_EQ(p.Head.biBitCount, 1);
    EXPECT_EQ(p.Head.biClrUsed, 2u);
    EXPECT_EQ(p.Head.biClrImportant, 2u);
    EXPECT_EQ(p.Head.biWidth, c.width);
    EXPECT_EQ(p.Head.biHeight, c.height);
    EXPECT_EQ(p.Head.biXPelsPerMeter, c.xPels);
    EXPECT_EQ(p.Head.biYPelsPerMeter, c.yPels);
    // Entry 0 is black and entry 1 white unless the structure field swaps them.
    ExpectColours(p, c.coloursSwapped ? 255 : 0, c.coloursSwapped ? 0 : 255);
    EXPECT_EQ(p.ImageNumber, 0u);
    ExpectCleanSweeps(c.bytes, kIdentify);
  }
}

// A bare segment is one image: its count is 1, the image number is not
// touched, and nothing is allocated.
TEST(ModcaProbe, BareSegmentLeavesPageFieldsAlone) {
  const Bytes bytes = Fixture("modca/bare_segment_300dpi.ica");
  ParmBlock parm = ZeroParm();
  TestQueue queue(bytes);
  queue.AttachTo(&parm);
  parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT;
  // A value the probe would not produce, so the check for 1 below shows that the count was really
  // written.
  parm.ImageCount = 77;
  // For a document this would select the fifth page and be copied to ImageNumber. A bare segment
  // has no pages, so the query must succeed and leave ImageNumber at 0.
  parm.QueryImageNumber = 5;
  // Created after the fixture is loaded and the queue set up, so that their allocations are not
  // counted.
  AllocationWatch watch;
  EXPECT_EQ(VelmoraQuery(&parm), 1);
  EXPECT_EQ(watch.count(), 0);
  EXPECT_EQ(parm.ImageCount, 1);
  EXPECT_EQ(parm.ImageNumber, 0u);
}

// ImageNumber takes precedence over QueryImageNumber, and with both at 0 the first page is meant.
// The number used is written back to ImageNumber, even when the document has no such page.
TEST(ModcaProbe, SelectsThePageAskedFor) {
  struct Case {
    uint32_t imageNumber, queryImageNumber;
    int32_t status;
    uint32_t imageNumberAfter;
    int32_t width, height, xPels;
    uint8_t firstColour;
  };
  // Page 3 shows the difference between descriptor and content. Selected, its height is +480,
  // because its recording order was read. Passed over on the way to image 4 or 9, its descriptor
  // alone gives -480, since recording order is known only from the image content.
  const Case cases[] = {
      {0, 0, VLM_STATUS_OK, 1, 1728, -2200, 11811, 0},
      {2, 0, VLM_STATUS_OK, 2, 800, -600, 11810, 0},
      {2, 3, VLM_STATUS_OK, 2, 800, -600, 11810, 0},
      {0, 3, VLM_STATUS_OK, 3, 640, 480, 9449, 255},  // bottom to top, colours swapped
      // Every descriptor is read on the way; the last page's stands.
      {4, 0, VLM_STATUS_NO_SUCH_IMAGE, 4, 640, -480, 9449, 0},
      {0, 9, VLM_STATUS_NO_SUCH_IMAGE, 9, 640, -480, 9449, 0},
  };
  // The same three pages with and without carriage-control bytes; one table of expectations holds
  // for both.
  for (const char* file : {"modca/three_pages.afp", "modca/three_pages_carriage_control.afp"}) {
    const Bytes bytes = Fixture(file);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file) + ", image " + std::to_string(c.imageNumber) + "/" +
                   std::to_string(c.queryImageNumber));
      const QueryOutcome o = RunQueryOn(bytes, kIdentify.WithImage(c.imageNumber).WithQueryImage(c.queryImageNumber));
      const ParmBlock& p = o.parm;
      EXPECT_EQ(o.result, c.status == VLM_STATUS_OK ? 1 : 0);
      EXPECT_EQ(p.Status, c.status);
      EXPECT_EQ(TypeCodeText(p.Head.biCompression), "MDCA");
      // The count is 3 even when page 1 is asked for, so the probe has to read on to End Document
      // after finding its image.
      EXPECT_EQ(p.ImageCount, 3);
      EXPECT_EQ(p.ImageNumber, c.imageNumberAfter);
      EXPECT_EQ(p.Head.biWidth, c.width);
      EXPECT_EQ(p.Head.biHeight, c.height);
      EXPECT_EQ(p.Head.biXPelsPerMeter, c.xPels);
      EXPECT_EQ(p.Head.biYPelsPerMeter, c.xPels);
      const uint32_t described = VLM_FOUND_TYPE | kSizeFound | kResolutionFound | VLM_FOUND_IMAGE_COUNT;
      if (c.status != VLM_STATUS_OK) {
        EXPECT_EQ(p.QueryFound, described);
        // With no image selected no content was read, so the palette has nothing to be checked
        // against.
        continue;
      }
      EXPECT_EQ(p.QueryFound, described | kContentFound);
      // The two levels are complements: 0 goes with 255 and the other way round.
      ExpectColours(p, c.firstColour, static_cast<uint8_t>(255 - c.firstColour));
    }
  }
}

// Extensions, both padding forms and carriage-control bytes on every field
// change nothing that is read.
TEST(ModcaProbe, FieldFormsReadAlike) {
  // Two pages with every field in the same shape. The first page has a descriptor but no image,
  // the second has both, so image 2 depends on finding every field boundary and on the later
  // descriptor replacing the earlier one.
  const auto document = [](const Shape& s) {
    return Field(kBeginDocument, kName, s) + Field(kBeginPage, kName, s) +
           Field(kDescriptor, SizeParameters(0, 2400, 2400, 5, 6), s) + Field(kNop, {1, 2}, s) +
           Field(kEndPage, kName, s) + Field(kBeginPage, kName, s) +
           Field(kDescriptor, SizeParameters(1, 100, 200, 7, 8), s) + Field(kIpd, Segment(kG4), s) +
           Field(kEndImage, {}, s) + Field(kEndPage, kName, s) + Field(kEndDocument, kName, s);
  };
  const QueryOutcome reference = RunQueryOn(document({}), kIdentify.WithImage(2));
  ASSERT_EQ(reference.result, 1) << Summary(reference);
  EXPECT_EQ(reference.parm.ImageCount, 2);
  EXPECT_EQ(reference.parm.Head.biWidth, 7);
  // Unit base 1 counts units per ten centimetres: 200 * 10 = 2000.
  EXPECT_EQ(reference.parm.Head.biYPelsPerMeter, 2000);

  Shape extension, shortPadding, longPadding, longPaddingOfThree, everything;
  extension.extension = 5;
  shortPadding.padding = 7;
  longPadding.padding = 300;
  longPadding.longPadding = true;
  // The smallest long form: the padding consists of nothing but its own three length bytes.
  longPaddingOfThree.padding = 3;
  longPaddingOfThree.longPadding = true;
  everything = longPadding;
  // The smallest extension, a single byte that holds its own length. It is combined here with long
  // padding and the carriage-control byte.
  everything.extension = 1;
  everything.carriageControl = true;
  for (const Shape& shape : {extension, shortPadding, longPadding, longPaddingOfThree, everything}) {
    SCOPED_TRACE(std::to_string(shape.extension) + " extension bytes, " + std::to_string(shape.padding) +
                 " padding bytes");
    const Bytes bytes = document(shape);
    const QueryOutcome o = RunQueryOn(bytes, kIdentify.WithImage(2));
    // A reader that took the extension for data would see the descriptor start with the
    // extension's length instead of the unit base, and the blocks would differ.
    EXPECT_TRUE(SameParm(reference, o)) << Summary(o);
    ExpectSameAtEveryWrapPoint(bytes, kIdentify.WithImage(2));
  }
}

// The IOCA content is one byte stream, cut into IPD fields wherever the
// writer chose: every cut, with other fields between the pieces, gives the
// result of the uncut content.
TEST(ModcaProbe, ContentCutAnywhereAcrossIpdFields) {
  // 43 bytes that set size, recording order, element size and colour swap, with an unknown FE B8
  // field in between. A cut can thus fall inside a code, a length, a parameter or a part that is
  // to be skipped.
  const Bytes content = kSegmentStart + ImageSize(1, 1181, 2362, 800, 600) + Bytes{0xFE, 0xB8, 0x00, 0x03, 1, 2, 3} +
                        Encoding(0x01, 0x03) + ElementSize(1) + Structure(0x03) + kImageData;
  const QueryOutcome reference = RunQueryOn(OneImageDocument(content), kIdentify);
  ASSERT_EQ(reference.result, 1) << Summary(reference);
  EXPECT_EQ(reference.parm.Head.biWidth, 800);
  EXPECT_EQ(reference.parm.Head.biHeight, 600);
  // 2362 units per ten centimetres, times ten. It differs from the horizontal 11810, so a mix-up
  // of the two would show.
  EXPECT_EQ(reference.parm.Head.biYPelsPerMeter, 23620);

  Shape padded, segmented;
  padded.padding = 2;
  segmented.segmented = true;
  // A segmented field and its continuation, complete in itself. Placed between two IPD fields it
  // must be passed over without ending the image content.
  const Bytes nopChain = Field(kNop, {1}, segmented) + Field(kNop, {2});
  // Piece sizes run from 1 byte, which makes 43 IPD fields, to 42 bytes, which leaves a single
  // byte for the second field.
  for (size_t piece = 1; piece < content.size(); ++piece) {
    Bytes plainCut, paddedCut, segmentedCut, interleavedCut;
    for (size_t at = 0; at < content.size(); at += piece) {
      const Bytes part(content.begin() + at, content.begin() + std::min(content.size(), at + piece));
      // The last piece must not carry the segmented flag: End Page would then stand where a
      // further IPD field is due, and a segmented field continued by another kind of field is
      // rejected with -2301.
      const bool last = at + piece >= content.size();
      plainCut = plainCut + Field(kIpd, part);
      // An empty IPD field follows each padded piece: it adds no content and must not be taken for
      // the end of it.
      paddedCut = paddedCut + Field(kIpd, part, padded) + Field(kIpd, {});
      segmentedCut = segmentedCut + Field(kIpd, part, last ? Shape{} : segmented);
      interleavedCut = interleavedCut + Field(kIpd, part) + nopChain;
    }
    for (const Bytes* ipds : {&plainCut, &paddedCut, &segmentedCut, &interleavedCut}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes, form " +
                   std::to_string(ipds == &plainCut       ? 0
                                  : ipds == &paddedCut    ? 1
                                  : ipds == &segmentedCut ? 2
                                                          : 3));
      const QueryOutcome o = RunQueryOn(DocumentOf(PageOf(*ipds)), kIdentify);
      // Stops at the first difference, as one mistake would otherwise be reported for up to four
      // forms at 42 piece sizes.
      ASSERT_TRUE(SameParm(reference, o)) << Summary(o);
    }
  }
  ExpectCleanSweeps(Fixture("modca/parameters_across_ipd_fields.afp"), kIdentify);
  const QueryOutcome fixture = RunQueryOn(Fixture("modca/parameters_across_ipd_fields.afp"), kIdentify);
  EXPECT_EQ(fixture.result, 1) << Summary(fixture);
  EXPECT_EQ(fixture.parm.Head.biWidth, 800);
  EXPECT_EQ(fixture.parm.Head.biXPelsPerMeter, 11810);
}

// Image Data Descriptors give the size until the image is found; the image's
// own size parameter comes last and wins.
TEST(ModcaProbe, SizeFromDescriptors) {
  // Resolution and height are the same in every descriptor, so the width alone tells which one was
  // used.
  const auto descriptor = [](uint16_t width) { return Field(kDescriptor, SizeParameters(1, 100, 100, width, 9)); };
  // An image without a size field of its own; whatever size is reported must come from a
  // descriptor.
  const Bytes bare = Field(kIpd, Segment(kG4));
  const Bytes sized = Field(kIpd, Segment(ImageSize(1, 100, 100, 44, 9) + kG4));
  struct Case {
    const char* name;
    Bytes document;
    uint32_t imageNumber;
    int32_t width;
  };
  // Widths 14 and 15 must not appear: once the image is found, neither a later descriptor on its
  // page nor one on a following page counts. The descriptor of 8 bytes does contain a whole width,
  // 16, but is ignored altogether rather than read in part.
  const Case cases[] = {
      {"descriptor on the page", DocumentOf(PageOf(descriptor(11) + bare)), 1, 11},
      {"descriptor before the first page", DocumentOf(descriptor(12) + PageOf(bare)), 1, 12},
      {"descriptor of an earlier page", DocumentOf(PageOf(descriptor(13) + bare) + PageOf(bare)), 2, 13},
      {"descriptor after the image is found", DocumentOf(PageOf(bare + descriptor(14)) + PageOf(descriptor(15))), 1, 0},
      {"descriptor shorter than 9 bytes", DocumentOf(PageOf(Field(kDescriptor, {1, 0, 100, 0, 100, 0, 16, 0}) + bare)),
       1, 0},
      {"size parameter after a descriptor", DocumentOf(PageOf(descriptor(17) + sized)), 1, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.document, kIdentify.WithImage(c.imageNumber));
    EXPECT_EQ(o.result, 1) << Summary(o);
    EXPECT_EQ(o.parm.Head.biWidth, c.width);
    // Width and height are reported as found together or not at all; a width of 0 in the table
    // stands for no size.
    EXPECT_EQ(o.parm.QueryFound & kSizeFound, c.width != 0 ? kSizeFound : 0u);
  }
}

// Every document here starts with a valid Begin Document, so the type stays MDCA while the status
// names the failure.
TEST(ModcaProbe, RejectedAfterIdentification) {
  Shape segmented, shortPadding, extensionZero, extensionTooLong, longPaddingTwo;
  segmented.segmented = true;
  shortPadding.padding = 2;
  extensionZero.extension = 1;
  extensionTooLong.extension = 1;
  // Built as a valid long padding of 3. Its low count byte is then changed to 2, fewer than the
  // three bytes the long form itself takes up.
  longPaddingTwo.longPadding = true;
  longPaddingTwo.padding = 3;
  // Field bytes edited after building, to reach values the builder avoids.
  const auto edited = [](Bytes field, size_t at, uint8_t value) {
    field[at] = value;
    return field;
  };
  const Bytes nop = Field(kNop, {1, 2, 3, 4});
  // A valid page placed after the broken fields: a probe that overlooked the defect would go on to
  // find this image and succeed.
  const Bytes page1 = PageOf(Field(kIpd, Segment(kG4)));
  // The edited values are chosen just past the limit. A length of 7 is one less than the fixed 8
  // bytes. An extension of 4 exceeds a body of 3 (its length byte and two data bytes). For the
  // short padding, offset 11 is the last byte of a body of 4, and 5 is more than that body holds.
  ExpectOutcomes(
      {
          {"no compression", OneImageDocument(Segment(Encoding(0x03, 0x01))), -2306, "MDCA"},
          {"compression 0x83", OneImageDocument(Segment(Encoding(0x83, 0x01))), -2306, "MDCA"},
          {"compression 0x02", OneImageDocument(Segment(Encoding(0x02, 0x01))), -2307, "MDCA"},
          {"recording 0xFE", OneImageDocument(Segment(Encoding(0x01, 0xFE))), -2306, "MDCA"},
          {"recording 0x02", OneImageDocument(Segment(Encoding(0x01, 0x02))), -2307, "MDCA"},
          {"element of 4 bits", OneImageDocument(Segment(ElementSize(4))), -2304, "MDCA"},
          {"size parameter of 8 bytes", OneImageDocument(Segment(Bytes{0x94, 0x08, 0, 0, 1, 0, 1, 0, 1, 0})), -2305,
           "MDCA"},
          {"structure without flag 0x02", OneImageDocument(Segment(Structure(0x01))), -2306, "MDCA"},
          {"structure format 1", OneImageDocument(Segment(Structure(0x02, 1))), -2306, "MDCA"},
          {"structure third byte 2", OneImageDocument(Segment(Structure(0x02, 2, 2))), -2306, "MDCA"},
          // Fields too short for the parameters read from them.
          {"encoding of 1 byte", OneImageDocument(Segment(Bytes{0x95, 0x01, 0x82})), VLM_STATUS_INVALID_HEADER, "MDCA"},
          {"element size of 0 bytes", OneImageDocument(Segment(Bytes{0x96, 0x00})), VLM_STATUS_INVALID_HEADER, "MDCA"},
          {"structure of 2 bytes", OneImageDocument(Segment(Bytes{0x9B, 0x02, 0x02, 0x02})), VLM_STATUS_INVALID_HEADER,
           "MDCA"},
          // Structured fields after identification.
          {"class byte 0xD4", DocumentOf(edited(nop, 2, 0xD4) + page1), -2302, "MDCA"},
          {"field length 7", DocumentOf(edited(nop, 1, 7) + page1), -2301, "MDCA"},
          {"extension length 0", DocumentOf(edited(Field(kNop, {1, 2}, extensionZero), 8, 0) + page1), -2301, "MDCA"},
          {"extension past the field", DocumentOf(edited(Field(kNop, {1, 2}, extensionTooLong), 8, 4) + page1), -2301,
           "MDCA"},
          {"padding longer than the field", DocumentOf(edited(Field(kNop, {1, 2}, shortPadding), 11, 5) + page1), -2301,
           "MDCA"},
          {"long padding of 2", DocumentOf(edited(Field(kNop, {1, 2}, longPaddingTwo), 11, 2) + page1), -2301, "MDCA"},
          // The IPD chain breaks before the image data.
          {"End Page where image data is expected",
           DocumentOf(PageOf(Field(kIpd, kSegmentStart + kG4) + Field(kEndImage))), -2303, "MDCA"},
          {"Begin Page where image data is expected", DocumentOf(PageOf(Field(kIpd, kSegmentStart + kG4) + page1)),
           -2301, "MDCA"},
          {"End Document where image data is expected",
           Field(kBeginDocument) + Field(kBeginPage) + Field(kIpd, kSegmentStart + kG4) + Field(kEndDocument), -2301,
           "MDCA"},
          {"segmented IPD continued by another field",
           DocumentOf(PageOf(Field(kIpd, kSegmentStart, segmented) + nop + Field(kIpd, kG4 + kImageData))), -2301,
           "MDCA"},
          {"segmented field continued by another field",
           DocumentOf(PageOf(Field(kIpd, kSegmentStart) + Field(kNop, {1}, segmented) + Field(kEndImage) +
                             Field(kIpd, kG4 + kImageData))),
           -2301, "MDCA"},
          {"page without image", DocumentOf(PageOf(nop) + page1), VLM_STATUS_NO_SUCH_IMAGE, "MDCA"},
          {"no page", DocumentOf(nop), VLM_STATUS_NO_SUCH_IMAGE, "MDCA"},
          // The last field cut short is a truncated document, not a missing page.
          {"End Document cut inside its name, no page", WithoutLast(DocumentOf(nop), 2), VLM_STATUS_TRUNCATED, "MDCA"},
          {"End Document cut inside its name", WithoutLast(DocumentOf(page1), 2), VLM_STATUS_TRUNCATED, "MDCA"},
      },
      kIdentify.WithImage(1));
  // The same checks hold for a bare segment.
  const QueryOutcome bare = RunQueryOn(Segment(Encoding(0x03, 0x01)), kIdentify);
  // The status is the one the same encoding gives inside a document; the type alone tells the two
  // containers apart.
  EXPECT_EQ(bare.parm.Status, -2306);
  EXPECT_EQ(TypeCodeText(bare.parm.Head.biCompression), "IOCA");
}

// Separates data that is not recognised, where no type is reported, from data that is recognised
// but ends too early. A defect in the very first field means not identified, while the same defect
// in a later field is an error with the type already known.
TEST(ModcaProbe, DeclinedOrCutShort) {
  const Bytes document = Fixture("modca/three_pages.afp");
  const Bytes bareSegment = Fixture("modca/bare_segment_300dpi.ica");
  Shape extension;
  // One extension byte plus the four-byte name make a body of 5, so the length 9 written at offset
  // 8 reaches past the field.
  extension.extension = 1;
  const auto edited = [](Bytes bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  // Where the type is nullptr no format may be claimed. The cases cut after a complete Begin
  // Document or segment start keep their type and report truncation.
  ExpectOutcomes(
      {
          {"segment without image content parameter", edited(bareSegment, 4, 0xFE), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"named segment without Begin Image Content",
           {0x70, 0x04, 1, 2, 3, 4, 0x91, 0x02, 0xFF, 0, 0, 0},
           VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"first field Begin Page", Field(kBeginPage, kName) + Field(kEndPage, kName), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"Begin Document of length 7", edited(document, 1, 7), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"Begin Document of class 0xD4", edited(document, 2, 0xD4), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"Begin Document with a bad extension", edited(Field(kBeginDocument, kName, extension), 8, 9),
           VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"Begin Document cut short", Bytes(document.begin(), document.begin() + 12), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"Begin Document alone", Field(kBeginDocument, kName), VLM_STATUS_TRUNCATED, "MDCA"},
          {"no End Document", Bytes(document.begin(), document.end() - 16), VLM_STATUS_TRUNCATED, "MDCA"},
          {"segment without image data", kSegmentStart + kSize300, VLM_STATUS_TRUNCATED, "IOCA"},
      },
      kIdentify);
}

// Print files written by Apache FOP begin with a resource group holding the
// page's image, which the page includes by name; with the image inline in the
// page they begin with the document. FOP writes the image uncompressed
// (compression 0x03), which this probe does not describe: its size is read,
// then -2306. An image FOP embeds as a TIFF file in an object container is no
// IOCA image: the page has none.
TEST(ModcaProbe, FopPrintFiles) {
  const struct {
    const char* file;
    uint32_t imageNumber;
    int32_t status;
    int32_t width;
    int32_t imageCount;
  } cases[] = {
      {"modca/fop_resource_group_image.afp", 1, VLM_STATUS_IOCA_NOT_SUPPORTED, 33, 1},
      {"modca/fop_inline_image.afp", 1, VLM_STATUS_IOCA_NOT_SUPPORTED, 33, 1},
      {"modca/fop_two_pages.afp", 2, VLM_STATUS_IOCA_NOT_SUPPORTED, 33, 2},
      {"modca/fop_object_container_tiff.afp", 1, VLM_STATUS_NO_SUCH_IMAGE, 0, 1},
  };
  // The query fails in all four files, yet whatever was read before the failure stays in the
  // header. A width of 0 marks the file without an IOCA image, whose height and resolution must
  // then be 0 too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = Fixture(c.file);
    const QueryOutcome o = RunQueryOn(bytes, kIdentify.WithImage(c.imageNumber));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.parm.Status, c.status) << Summary(o);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), "MDCA");
    EXPECT_EQ(o.parm.Head.biWidth, c.width);
    EXPECT_EQ(o.parm.Head.biHeight, c.width != 0 ? -5 : 0);
    EXPECT_EQ(o.parm.Head.biXPelsPerMeter, c.width != 0 ? 2835 : 0);  // 720 units per ten inches
    // Pages are counted, not images: the file whose page holds just an object container still has
    // a count of 1.
    EXPECT_EQ(o.parm.ImageCount, c.imageCount);
    ExpectCleanSweeps(bytes, kIdentify.WithImage(c.imageNumber));
  }
}

// The fields a print file may carry ahead of its document, and images pages
// include from its resource groups by the name of the resource or of the
// image object.
TEST(ModcaProbe, ImagesIncludedFromAResourceGroup) {
  // Copies exactly eight characters without looking for the terminator, so the text must be at
  // least that long.
  const auto name = [](const char* text) { return Bytes(text, text + 8); };
  // The descriptor inside the resource says 1 by 1, unlike the image's own size field. A reported
  // width of 640 or 800 therefore proves that the included image content itself was read.
  const auto image = [&name](const char* resource, const char* object, const Bytes& size) {
    return Field(kBeginResource, name(resource)) + Field(kBeginImage, name(object)) +
           Field(kDescriptor, SizeParameters(0, 3000, 3000, 1, 1)) + Field(kIpd, Segment(size + kG4)) +
           Field(kEndImage, name(object)) + Field(kEndResource, name(resource));
  };
  // The resources may be empty; one case below puts such a group ahead of the one that holds the
  // images.
  const auto group = [](const Bytes& resources) {
    return Field(kBeginResourceGroup, kName) + resources + Field(kEndResourceGroup, kName);
  };
  // 27 bytes of data: the eight-byte name, a zero, the object type, and 17 zeros. Type 0xFB is the
  // one the tests expect to be looked up as an image.
  const auto include = [&name](const char* object, uint8_t type) {
    return Field(kIncludeObject, name(object) + Bytes{0, type} + Bytes(17, 0));
  };
  // The two images differ in width, 640 and 800, so the width shows which resource an include led
  // to.
  const Bytes resources = group(image("RES00001", "IMG00001", ImageSize(0, 3000, 3000, 640, 480)) +
                                image("RES00002", "IMG00002", ImageSize(1, 1181, 1181, 800, 600)));
  const Bytes nop = Field(kNop, {1, 2});
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t imageNumber;
    int32_t width;
  };
  // No-operation fields and Begin Print File may precede the groups, and an include whose name
  // matches nothing is passed over, so that a later include on the same page can still supply the
  // image.
  const Case described[] = {
      {"by the resource's name", nop + resources + nop + DocumentOf(PageOf(include("RES00001", 0xFB))), 1, 640},
      {"by the image object's name", resources + DocumentOf(PageOf(include("IMG00002", 0xFB))), 1, 800},
      {"after Begin Print File",
       Field(kBeginPrintFile, kName) + resources + DocumentOf(PageOf(include("RES00002", 0xFB))), 1, 800},
      {"on the second page",
       resources + DocumentOf(PageOf(include("RES00001", 0xFB)) + PageOf(include("RES00002", 0xFB))), 2, 800},
      {"in the second of two groups", group({}) + resources + DocumentOf(PageOf(include("RES00002", 0xFB))), 1, 800},
      {"after includes of names no resource has",
       resources +
           DocumentOf(PageOf(include("RES00009", 0xFB) + include("IMG00009", 0xFB) + include("RES00002", 0xFB))),
       1, 800},
  };
  for (const Case& c : described) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, kIdentify.WithImage(c.imageNumber));
    EXPECT_EQ(o.result, 1) << Summary(o);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), "MDCA");
    EXPECT_EQ(o.parm.Head.biWidth, c.width);
    // Each case asks for the last page of its document, so the image number is also the expected
    // count.
    EXPECT_EQ(o.parm.ImageCount, static_cast<int32_t>(c.imageNumber));
    ExpectCleanSweeps(c.bytes, kIdentify.WithImage(c.imageNumber));
  }
  // A resource group is enough to identify the format, so what goes wrong after it is reported
  // with the type MDCA. A no-operation field is not: alone or followed by a page it leaves the
  // data unidentified.
  ExpectOutcomes(
      {
          {"a name no resource has", resources + DocumentOf(PageOf(include("RES00003", 0xFB))),
           VLM_STATUS_NO_SUCH_IMAGE, "MDCA"},
          {"an included object that is no image", resources + DocumentOf(PageOf(include("RES00001", 0x92))),
           VLM_STATUS_NO_SUCH_IMAGE, "MDCA"},
          {"an include without a resource group", DocumentOf(PageOf(include("RES00001", 0xFB))),
           VLM_STATUS_NO_SUCH_IMAGE, "MDCA"},
          {"a resource group alone", resources, VLM_STATUS_TRUNCATED, "MDCA"},
          {"a page where the document should begin", resources + PageOf(include("RES00001", 0xFB)),
           VLM_STATUS_INVALID_HEADER, "MDCA"},
          {"a no-operation field alone", nop, VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"a page after a no-operation field", nop + PageOf(include("RES00001", 0xFB)), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
      },
      kIdentify);
}

// Page 2 lies in the middle, so these runs cover a page passed over ahead of the image as well as
// one that is read after it for the count.
TEST(ModcaProbe, DocumentFixturesSweepClean) {
  for (const char* file : {"modca/three_pages.afp", "modca/three_pages_carriage_control.afp"}) {
    SCOPED_TRACE(file);
    ExpectCleanSweeps(Fixture(file), kIdentify.WithImage(2));
  }
}
