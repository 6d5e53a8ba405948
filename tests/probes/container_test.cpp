// The toolkit's VLM2 container through the real query. Containers have no
// public encoder, so a small builder here lays out their chunks; the JPEG
// streams they embed are cjpeg files, or built byte by byte for the frame
// kinds cjpeg does not write (lossless, marker 0xB9).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in the order given; an empty part adds nothing.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Containers store numbers low byte first, so 0x1234 becomes 34 12. JPEG sizes run the other way
// and use High and Low instead.
void PutWord(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// The low word goes first, so a chunk length of 8 is written 08 00 00 00.
void PutDword(Bytes& bytes, uint32_t value) {
  PutWord(bytes, static_cast<uint16_t>(value));
  PutWord(bytes, static_cast<uint16_t>(value >> 16));
}

// Copies the record's memory as it stands, so the chunk has exactly the struct's size and field
// order. This only works for plain structs without pointers or owned data.
template <typename Record>
Bytes RecordBytes(const Record& record) {
  Bytes bytes(sizeof record);
  memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// The bytes a palette chunk carries for entry j of a chunk starting at index
// `first`; the test reads them back from ColorTable.
VlmRgbQuad PaletteEntry(uint16_t first, uint32_t j) {
  // Both numbers are cut to one byte, so the pattern repeats after 256 entries. Entry 3 of a chunk
  // starting at index 5 has the bytes 5, 3, 0xA5, 0; the first tells the chunks apart and the
  // second the position within one.
  return {static_cast<uint8_t>(first), static_cast<uint8_t>(j), 0xA5, 0};
}

// Lays out a container: the magic and the file header chunk, then the chunks
// added in order.
class Container {
 public:
  explicit Container(uint16_t headerFlags = 0, uint32_t headerLength = 8) {
    // The 1 after the magic is already the type byte of the first chunk. Each chunk is laid out as
    // one type byte, a four-byte length and the body.
    bytes_ = {'V', 'L', 'M', '2', 1};
    PutDword(bytes_, headerLength);
    PutWord(bytes_, 0x1234);
    PutWord(bytes_, headerFlags);
    // The two words above fill 4 bytes of the body and zeros make up the rest: 4 of them for
    // length 8, 3 for length 7. The lower limit keeps the subtraction from wrapping, and the upper
    // one keeps the case with length 0xFFFFFFFC from asking for gigabytes of zeros.
    if (headerLength > 4 && headerLength < 64) bytes_.insert(bytes_.end(), headerLength - 4, 0);
  }

  // A chunk whose length field says `length`, whatever the body holds.
  Container& ChunkDeclaring(uint8_t type, uint32_t length, const Bytes& body) {
    bytes_.push_back(type);
    PutDword(bytes_, length);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    // Returning the container lets calls be chained, and the order of the calls is the order of
    // the chunks in the data.
    return *this;
  }
  Container& Chunk(uint8_t type, const Bytes& body = {}) {
    return ChunkDeclaring(type, static_cast<uint32_t>(body.size()), body);
  }

  // The code must have at least four characters, since exactly four are copied; a shorter name is
  // filled with a blank, as in "PNG ". The body is then 8 bytes: code, version, flags.
  Container& Type(const char* code, uint16_t version = 1, uint16_t flags = 0) {
    Bytes body(code, code + 4);
    PutWord(body, version);
    PutWord(body, flags);
    return Chunk(5, body);
  }
  // For codes given as numbers, written low byte first. It also covers small values such as 1,
  // which becomes 01 00 00 00 and could not be given as readable text.
  Container& Type(uint32_t code, uint16_t version = 1, uint16_t flags = 0) {
    const char text[4] = {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                          static_cast<char>(code >> 24)};
    Bytes body(text, text + 4);
    PutWord(body, version);
    PutWord(body, flags);
    return Chunk(5, body);
  }
  Container& BitmapHeader(const VlmBitmapInfoHeader& head) { return Chunk(20, RecordBytes(head)); }
  Container& Layout(const VlmRawLayout& layout) { return Chunk(19, RecordBytes(layout)); }
  Container& Orientation(uint16_t value) {
    Bytes body;
    PutWord(body, value);
    return Chunk(21, body);
  }
  // The text goes in at its full length, including any NUL inside it, and no terminator is added.
  Container& Comment(const std::string& text) { return Chunk(22, Bytes(text.begin(), text.end())); }
  // `count` entries declared, `present` of them in the body.
  Container& Palette(uint16_t first, uint16_t count, uint32_t present) {
    Bytes body;
    PutWord(body, first);
    PutWord(body, count);
    for (uint32_t j = 0; j < present; ++j) {
      const VlmRgbQuad entry = PaletteEntry(first, j);
      // An entry takes three bytes in the chunk; the fourth byte of VlmRgbQuad is not stored. Four
      // entries make a body of 4 + 4 x 3 = 16 bytes, and with only three present it is 13 while
      // the count still says 4.
      body.insert(body.end(), {entry.rgbBlue, entry.rgbGreen, entry.rgbRed});
    }
    return Chunk(25, body);
  }
  Container& Palette(uint16_t first, uint16_t count) { return Palette(first, count, count); }
  Container& EndOfHeader() { return Chunk(12); }
  Container& Raster(const Bytes& data) { return Chunk(6, data); }

  // The reference lives only as long as the container. Tests that build one in a single expression
  // therefore copy the bytes or use them within that expression.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A bitmap header whose values the embedded stream, where one is probed,
// replaces: 99 x 77, one bit.
VlmBitmapInfoHeader StaleHeader() {
  // The two resolutions differ by one and the two colour counts differ as well, so fields that get
  // swapped are noticed.
  VlmBitmapInfoHeader head{};
  head.biSize = 40;
  head.biWidth = 99;
  head.biHeight = 77;
  head.biPlanes = 1;
  head.biBitCount = 1;
  // This code must never show up in a result: the tests expect the code from the type chunk or
  // from the embedded stream.
  head.biCompression = VLM_FOURCC('X', 'X', 'X', 'X');
  head.biSizeImage = 1234;
  head.biXPelsPerMeter = 2835;
  head.biYPelsPerMeter = 2836;
  head.biClrUsed = 2;
  head.biClrImportant = 1;
  return head;
}

// JPEG stores sizes high byte first, so these two are written in that order.
uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value); }

// A JPEG stream of one 8-bit component with the given frame marker; a
// lossless one carries point transform 2 in its scan header.
Bytes OneComponentJpeg(uint8_t frameMarker, uint16_t lines, uint16_t samples) {
  // The segment length 11 counts itself (2), the precision (1), the size (4), the component count
  // (1) and one component (3). In the finished stream the precision is byte 6 and the component
  // count byte 11; FailuresBeforeAndAfterIdentification changes both by index.
  const Bytes frameHeader = {0xFF, frameMarker, 0, 11, 8};
  const Bytes size = {High(lines), Low(lines), High(samples), Low(samples)};
  const Bytes component = {1, 1, 0x11, 0};
  // The last byte holds the point transform in its low four bits, which is where the expected
  // LosslessPt of 2 comes from.
  const Bytes scanHeader = {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0x02};
  return Join({{0xFF, 0xD8}, frameHeader, size, component, scanHeader, {0x12, 0x34, 0xFF, 0xD9}});
}

Bytes Baseline() { return Fixture("container/baseline_16x8.jpg"); }
Bytes Progressive() { return Fixture("container/progressive_16x8.jpg"); }

// The baseline stream with the toolkit's APP1 segment after its APP0:
// version 1 and orientation byte 5 (stored as 5 XOR 1).
Bytes BaselineWithToolkitApp1() {
  Bytes stream = Baseline();
  // The length 10 counts itself and the eight bytes after it. The last byte, 5, gives orientation
  // 5 XOR 1 = 4.
  const Bytes app1 = {0xFF, 0xE1, 0, 10, 'V', 'L', 'M', 0, 1, 0xAA, 0xBB, 5};
  // The offset holds only while the fixture starts with an APP0 segment of exactly 18 bytes; with
  // another length the new segment would land inside an existing one.
  stream.insert(stream.begin() + 20, app1.begin(), app1.end());  // after SOI (2) and APP0 (18)
  return stream;
}

// Asks for the type alone. Size, bit count and colour counts are still filled in, as the tests
// using it check, but palette entries are not.
const QueryRequest kIdentify = Wanting(VLM_FOUND_TYPE);

}  // namespace

TEST(ContainerProbe, EmbeddedJpegStreamIsProbedAndRenamed) {
  struct Case {
    const char* name;
    const char* type;  // null: no type chunk
    Bytes raster;
    uint32_t code;
    int32_t width, height;
    uint16_t bitCount;
  };
  // The expected code is the container's name for the stream: JPEG turns into VM2J and PJPG into
  // VM2P, while LJPG keeps its name. Without a type chunk the name follows from the stream itself.
  // The built streams take lines before samples, so (5, 7) is 7 wide and 5 high.
  const Case cases[] = {
      {"baseline", "JPEG", Baseline(), VLM_TYPE_VM2J, 16, -8, 24},
      {"progressive", "PJPG", Progressive(), VLM_TYPE_VM2P, 16, -8, 24},
      {"frame marker 0xB9", "JPGE", OneComponentJpeg(0xB9, 5, 7), VLM_TYPE_VM2E, 7, -5, 8},
      {"lossless", "LJPG", OneComponentJpeg(0xC3, 5, 7), VLM_TYPE_LJPG, 7, -5, 8},
      {"no type chunk", nullptr, Progressive(), VLM_TYPE_VM2P, 16, -8, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Container container;
    // The version differs from the builder's default of 1, so the checks below show that it was
    // read from the chunk; without a type chunk both version fields must be 0.
    if (c.type != nullptr) container.Type(c.type, 0x0203);
    // The bitmap header comes before the raster and says 99 x 77. Finding 16 x -8 or 7 x -5
    // afterwards proves that the embedded stream replaced it.
    container.BitmapHeader(StaleHeader()).Raster(c.raster);

    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(container.bytes(), kIdentify);
    EXPECT_EQ(watch.count(), 0);
    const ParmBlock& p = o.parm;
    ASSERT_EQ(o.result, 1) << "Status " << p.Status;
    EXPECT_EQ(p.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), TypeCodeText(c.code));
    EXPECT_EQ(p.Head.biWidth, c.width);
    EXPECT_EQ(p.Head.biHeight, c.height);
    EXPECT_EQ(p.Head.biBitCount, c.bitCount);
    EXPECT_EQ(p.ContainerVersion, c.type != nullptr ? 0x0203 : 0);
    EXPECT_EQ(p.ExtVersion, c.type != nullptr ? 0x0203u : 0u);
    EXPECT_EQ(p.ImageFlags & VLM_IMAGE_KEYED, 0u);
    if (c.code == VLM_TYPE_LJPG) {
      EXPECT_EQ(p.LosslessPt, 2);
    }
    // Comes after the allocation count was read, so whatever the sweep allocates does not disturb
    // that check.
    ExpectCleanSweeps(container.bytes(), kIdentify);
  }
}

// Only JPEG container codes (or no type chunk) send the raster through the
// chain, and a keyed raster never goes: the code and size stay the
// container's own.
TEST(ContainerProbe, RasterIsProbedOnlyForJpegCodesAndUnkeyedData) {
  // Only the first byte of the JPEG start marker changes, from 0xFF to a letter, and that is
  // enough to mark the raster as keyed.
  Bytes keyedK = Baseline();
  keyedK[0] = 'K';
  Bytes keyedY = Baseline();
  keyedY[0] = 'Y';
  struct Case {
    const char* name;
    const char* type;
    uint16_t typeFlags;
    Bytes raster;
    uint32_t code;
    bool keyed;
  };
  const Case cases[] = {
      {"lossless code JPGL", "JPGL", 0, OneComponentJpeg(0xC3, 5, 7), VLM_TYPE_LJPG, false},
      {"code of another format", "PNG ", 0, Baseline(), VLM_TYPE_PNG, false},
      {"raster beginning with K", "JPEG", 0, keyedK, VLM_TYPE_VM2J, true},
      {"raster beginning with Y", "PJPG", 0, keyedY, VLM_TYPE_VM2P, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Container().Type(c.type, 1, c.typeFlags).BitmapHeader(StaleHeader()).Raster(c.raster).bytes();
    const QueryOutcome o = RunQueryOn(bytes, kIdentify);
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(c.code));
    // These are the bitmap header's values, so the raster was not probed: the JPGL stream would
    // have given 7 x 5 and the baseline one 16 x 8.
    EXPECT_EQ(o.parm.Head.biWidth, 99);
    EXPECT_EQ(o.parm.Head.biHeight, -77);
    EXPECT_EQ(o.parm.Head.biBitCount, 1);
    EXPECT_EQ((o.parm.ImageFlags & VLM_IMAGE_KEYED) != 0, c.keyed);
  }
}

// Code LJPG turns the height negative at the raster data, also a bottom-up
// height from the pixel layout that a keyed raster leaves in place.
TEST(ContainerProbe, LosslessCodeMakesTheHeightNegativeAtTheRaster) {
  // Keying the raster keeps its own size from being read, so the height tested here can only come
  // from the layout chunk.
  Bytes keyed = OneComponentJpeg(0xC3, 5, 7);
  keyed[0] = 'K';
  // The fourth field is the row order, 0 for bottom-up. With 5 rows the layout alone would give a
  // height of +5, which the lossless code then turns into -5.
  const VlmRawLayout bottomUp = {0, 0, 0, 0, 4, 8, 7, 5, 8, 0};
  const Bytes bytes = Container().Type("LJPG").Layout(bottomUp).Raster(keyed).bytes();
  const QueryOutcome o = RunQueryOn(bytes, kIdentify);
  ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
  EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_LJPG);
  EXPECT_EQ(o.parm.Head.biHeight, -5);
}

// The flags mark the keyed variant only when the header ends with an
// end-of-header chunk; at the raster data its first byte decides alone.
TEST(ContainerProbe, KeyedMarkComesFromTypeFlagsOrRasterByte) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool keyed;
  };
  // In the last case the type flag says keyed, but the raster begins with 0xFF, so the mark must
  // be absent. In the second, header flag 0x2 by itself does not mark the container as keyed.
  const Case cases[] = {
      {"type flag 0x10, end of header", Container().Type("JPEG", 1, 0x10).EndOfHeader().bytes(), true},
      {"header flag 0x2, type chunk without 0x10", Container(0x2).Type("JPEG").EndOfHeader().bytes(), false},
      {"type flag 0x10, unkeyed raster", Container().Type("JPEG", 1, 0x10).Raster(Baseline()).bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, kIdentify);
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_VM2J);
    EXPECT_EQ((o.parm.ImageFlags & VLM_IMAGE_KEYED) != 0, c.keyed);
  }
}

TEST(ContainerProbe, BitmapHeaderHeightSignFollowsTheCode) {
  struct Case {
    uint32_t code;
    bool positive;
  };
  // Codes marked true give a positive height and the others a negative one, whatever sign the
  // chunk holds.
  const Case cases[] = {
      {0, true},
      {1, true},
      {2, true},
      {VLM_FOURCC('O', 'S', '2', 'U'), true},
      {VLM_FOURCC('V', 'L', 'M', 'L'), true},
      {VLM_TYPE_JPEG, false},  // VM2J by then
      {VLM_TYPE_TIFU, false},
  };
  for (const Case& c : cases) {
    // Both signs go in and the same result must come out, so the sign in the chunk has no
    // influence.
    for (int32_t height : {77, -77}) {
      SCOPED_TRACE(TypeCodeText(c.code) + " height " + std::to_string(height));
      VlmBitmapInfoHeader head = StaleHeader();
      head.biHeight = height;
      const Bytes bytes = Container().Type(c.code).BitmapHeader(head).EndOfHeader().bytes();
      const QueryOutcome o = RunQueryOn(bytes, Wanting(found::kWholeHead));
      const ParmBlock& p = o.parm;
      ASSERT_EQ(o.result, 1) << "Status " << p.Status;
      EXPECT_EQ(p.Head.biHeight, c.positive ? 77 : -77);
      // The code comes from the type chunk, not from the XXXX in the bitmap header, and JPEG is
      // renamed on the way.
      EXPECT_EQ(p.Head.biCompression, c.code == VLM_TYPE_JPEG ? VLM_TYPE_VM2J : c.code);
      EXPECT_EQ(p.Head.biWidth, 99);
      EXPECT_EQ(p.Head.biBitCount, 1);
      EXPECT_EQ(p.Head.biSizeImage, 1234u);
      EXPECT_EQ(p.Head.biXPelsPerMeter, 2835);
      EXPECT_EQ(p.Head.biYPelsPerMeter, 2836);
      EXPECT_EQ(p.Head.biClrUsed, 2u);
      EXPECT_EQ(p.Head.biClrImportant, 1u);
    }
    // -2^31 has no positive form; it is carried as it is.
    VlmBitmapInfoHeader head = StaleHeader();
    // Negating this value would overflow a 32-bit integer, so it is expected back unchanged for
    // codes of either kind.
    head.biHeight = INT32_MIN;
    const QueryOutcome o = RunQueryOn(Container().Type(c.code).BitmapHeader(head).EndOfHeader().bytes(), kIdentify);
    EXPECT_EQ(o.parm.Head.biHeight, INT32_MIN);
  }
}

TEST(ContainerProbe, PixelLayoutFillsRawLayoutAndHead) {
  struct Case {
    uint8_t rowOrder;
    int16_t bytesPerRow;
    int32_t height;
    uint32_t sizeImage;
  };
  // The row order alone sets the sign: TIFu with row order 0 keeps +40000 here. The image size is
  // row size times rows in 32 bits, 300 x 40000 = 12000000. In the last case -32768 x 65535 =
  // -2147450880 still fits, and read as unsigned it is 2147516416.
  const Case cases[] = {
      {0, 300, 40000, 12000000u},                                  // bottom-up
      {1, 300, -40000, 12000000u},                                 // top-down
      {1, -32768, -65535, static_cast<uint32_t>(-32768 * 65535)},  // signed row size, largest height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytesPerRow);
    // The row count is an unsigned word, so 40000 must not come back as a negative number.
    const uint16_t rows = static_cast<uint16_t>(c.height < 0 ? -c.height : c.height);
    const VlmRawLayout layout = {7, 6, 5, c.rowOrder, 4, 24, 100, rows, c.bytesPerRow, 0xDEADBEEF};
    const Bytes bytes = Container().Type("TIFu").Layout(layout).EndOfHeader().bytes();
    const QueryOutcome o =
        RunQueryOn(bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_RAW_LAYOUT | VLM_FOUND_SIZE | VLM_FOUND_WIDTH |
                                  VLM_FOUND_HEIGHT | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT | VLM_FOUND_SIZE_IMAGE));
    const ParmBlock& p = o.parm;
    ASSERT_EQ(o.result, 1) << "Status " << p.Status << " found 0x" << std::hex << p.QueryFound;
    // The whole record is compared, so fields that do not feed the head, such as the last one,
    // must come through unchanged too.
    EXPECT_EQ(memcmp(&p.RawLayout, &layout, sizeof layout), 0);
    EXPECT_EQ(p.Head.biSize, 40u);
    EXPECT_EQ(p.Head.biWidth, 100);
    EXPECT_EQ(p.Head.biHeight, c.height);
    EXPECT_EQ(p.Head.biPlanes, 1);
    EXPECT_EQ(p.Head.biBitCount, 24);
    EXPECT_EQ(p.Head.biSizeImage, c.sizeImage);
  }
}

TEST(ContainerProbe, SecondPaletteIsAppendedAfterTheImportantColours) {
  // A bitmap header after the palettes keeps their colour counts.
  const Bytes bytes =
      Container().Type("TIFu").Palette(0, 16).Palette(5, 8).BitmapHeader(StaleHeader()).EndOfHeader().bytes();
  const QueryOutcome o = RunQueryOn(bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
  const ParmBlock& p = o.parm;
  ASSERT_EQ(o.result, 1) << "Status " << p.Status;
  // The first chunk sets both counts to 16; the second raises only the used count, to 24. The
  // bitmap header that follows says 1 and 2, and neither may replace them.
  EXPECT_EQ(p.Head.biClrImportant, 16u);
  EXPECT_EQ(p.Head.biClrUsed, 24u);
  for (uint32_t i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    // The second chunk's first index, 5, is not a position in the table: its entries go to 16 and
    // up. Entry 20 is thus entry 4 of that chunk.
    const VlmRgbQuad expected = i < 16 ? PaletteEntry(0, i) : PaletteEntry(5, i - 16);
    EXPECT_EQ(memcmp(&p.ColorTable[i], &expected, sizeof expected), 0);
  }
  // The entry after the last one stored must still be zero.
  EXPECT_EQ(memcmp(&p.ColorTable[24], "\0\0\0\0", 4), 0);
  ExpectCleanSweeps(bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
}

// However large the counts, nothing is stored past the 272 entries of
// ColorTable (the fields after it keep their values).
TEST(ContainerProbe, PaletteCountsStopAtTheColorTable) {
  // The important count is where an appended palette starts. Here 0xFFFFFFF0 + 100 would wrap to
  // 84 in 32 bits and look as if it fitted, so the case expects no entries stored at all.
  VlmBitmapInfoHeader hugeImportant = StaleHeader();
  hugeImportant.biClrImportant = 0xFFFFFFF0;
  VlmBitmapInfoHeader nearlyFull = StaleHeader();
  nearlyFull.biClrImportant = 270;
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t used, important;
    uint32_t firstStored, storedEnd;  // entries [firstStored, storedEnd) of the last palette chunk
    uint16_t lastFirstIndex;
  };
  // A palette from index 0 stops at 256 entries, and appending may go on to 272. With 256
  // important colours 16 of the 100 new entries fit, with 270 only two. The used count ends at 272
  // even when nothing could be stored.
  const Case cases[] = {
      {"300 entries from index 0", Container().Type("TIFu").Palette(0, 300).EndOfHeader().bytes(), 256, 256, 0, 256, 0},
      {"100 appended to 256", Container().Type("TIFu").Palette(0, 300).Palette(1, 100).EndOfHeader().bytes(), 272, 256,
       256, 272, 1},
      {"appended to 270 important colours",
       Container().Type("TIFu").BitmapHeader(nearlyFull).Palette(1, 100).EndOfHeader().bytes(), 272, 270, 270, 272, 1},
      {"appended to 2^32 - 16 important colours",
       Container().Type("TIFu").BitmapHeader(hugeImportant).Palette(1, 100).EndOfHeader().bytes(), 272, 0xFFFFFFF0, 0,
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE));
    const ParmBlock& p = o.parm;
    ASSERT_EQ(o.result, 1) << "Status " << p.Status;
    EXPECT_EQ(p.Head.biClrUsed, c.used);
    EXPECT_EQ(p.Head.biClrImportant, c.important);
    // Runs zero times for the last case, where both bounds are 0 because nothing was stored.
    for (uint32_t i = c.firstStored; i < c.storedEnd; ++i) {
      const VlmRgbQuad expected = PaletteEntry(c.lastFirstIndex, i - c.firstStored);
      EXPECT_EQ(memcmp(&p.ColorTable[i], &expected, sizeof expected), 0) << "entry " << i;
    }
    EXPECT_EQ(p.ExtVersion, 1u);  // the type chunk's version, just past ColorTable
    EXPECT_EQ(p.Orientation, 0u);
  }
}

TEST(ContainerProbe, PaletteEntriesAreReadOnlyWhenWanted) {
  const Bytes bytes = Container().Type("TIFu").Palette(0, 4).EndOfHeader().bytes();
  const QueryOutcome o = RunQueryOn(bytes, kIdentify);
  ASSERT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.Head.biClrUsed, 4u);
  EXPECT_EQ(o.parm.Head.biClrImportant, 4u);
  const uint32_t counts = VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;
  // The mask includes the table bit, so equality proves two things at once: both counts are
  // reported and the table is not.
  EXPECT_EQ(o.parm.QueryFound & (VLM_FOUND_COLOR_TABLE | counts), counts);
  const VlmRgbQuad untouched{};
  EXPECT_EQ(memcmp(&o.parm.ColorTable[0], &untouched, sizeof untouched), 0);
}

// The container's orientation stands over one the embedded stream carries in
// the toolkit's APP1 segment (orientation byte 5, stored as 4).
TEST(ContainerProbe, OrientationChunkOutlivesTheEmbeddedStream) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t orientation;
  };
  // The stream's own orientation is 4, and a chunk saying 7 wins although it comes before the
  // raster. The value 0x0102 has two different bytes, so it shows that the whole word is read and
  // in which order.
  const Case cases[] = {
      {"stream only", Container().Type("JPEG").Raster(BaselineWithToolkitApp1()).bytes(), 4},
      {"chunk and stream", Container().Type("JPEG").Orientation(7).Raster(BaselineWithToolkitApp1()).bytes(), 7},
      {"chunk, end of header", Container().Type("JPEG").Orientation(0x0102).EndOfHeader().bytes(), 0x0102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryOutcome o = RunQueryOn(c.bytes, kIdentify);
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.parm.Orientation, c.orientation);
  }
}

TEST(ContainerProbe, CommentIsStoredOnlyWhenWanted) {
  struct Case {
    const char* name;
    uint32_t wanted;
    int32_t commentSize;
    std::string comment;
    bool found;
  };
  // Five characters are stored from the 11-byte text. A buffer of 4 leaves room for three and the
  // closing NUL, hence "hel".
  const Case cases[] = {
      {"wanted", VLM_FOUND_TYPE | VLM_FOUND_COMMENT, 64, "hello", true},  // the text ends at its NUL
      {"cut to the buffer", VLM_FOUND_TYPE | VLM_FOUND_COMMENT, 4, "hel", true},
      {"buffer without wanted bit", VLM_FOUND_TYPE, 64, "", false},
  };
  // The length 11 has to be given; without it the string would end at the NUL and the chunk would
  // never hold the second word.
  const Bytes bytes = Container().Type("TIFu").Comment(std::string("hello\0world", 11)).EndOfHeader().bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryRequest request = Wanting(c.wanted);
    request.commentSize = c.commentSize;
    const QueryOutcome o = RunQueryOn(bytes, request);
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.comment, c.comment);
    // The length counts the characters stored, not the bytes in the chunk.
    EXPECT_EQ(o.parm.CommentLength, c.comment.size());
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_COMMENT) != 0, c.found);
    ExpectCleanSweeps(bytes, request);
  }
}

// Failures before the type chunk leave the data to the chain (here nothing
// else claims it: -1009); after it the container's status is the answer.
TEST(ContainerProbe, FailuresBeforeAndAfterIdentification) {
  Bytes cutBeforeFrame = Baseline();
  cutBeforeFrame.resize(200);  // the frame header follows the tables
  Bytes twelveBitColour = OneComponentJpeg(0xC0, 5, 7);
  // Sets the precision to 12 bits and, on the next line, the component count to 3. The frame is
  // complete, so the stream is rejected rather than reported as cut short.
  twelveBitColour[6] = 12;
  twelveBitColour[11] = 3;
  // Begins with neither K nor Y, so the raster is not taken for keyed data and does go through the
  // chain.
  const Bytes noImage = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e', ' ', 'h', 'e', 'r', 'e'};
  Bytes wrongMagic = Container().Type("JPEG").EndOfHeader().bytes();
  wrongMagic[3] = '3';
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t wanted;
    int32_t result;
    int32_t status;
    const char* code;  // nullptr: not identified
  };
  const uint32_t kPalette = VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE;
  // One case has a type chunk and still ends as not identified: a raster that no probe claims. An
  // embedded stream that is cut short or rejected keeps the code VM2J. A length of 0xFFFFFFFF
  // gives different answers by chunk: invalid for a comment, where adding 1 wraps to 0, but
  // truncated for a chunk that is merely skipped. The short palette fails only when its entries
  // are wanted, since otherwise they are not read.
  const Case cases[] = {
      {"wrong magic", wrongMagic, VLM_FOUND_TYPE, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"first chunk not a file header", Join({{'V', 'L', 'M', '2', 2, 8, 0, 0, 0}, Bytes(8, 0), {12, 0, 0, 0, 0}}),
       VLM_FOUND_TYPE, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"file header of 7 bytes", Container(0, 7).Type("JPEG").EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"file header length wrapping 32 bits", Container(0, 0xFFFFFFFC).Type("JPEG").EndOfHeader().bytes(),
       VLM_FOUND_TYPE, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"unsupported header flag", Container(0x4).Type("JPEG").EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"chunk 7 before the type chunk", Container().Chunk(7).Type("JPEG").EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"short type chunk", Container().Chunk(5, Bytes(7, 'J')).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"end of header without a type chunk", Container().EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"raster that no probe identifies", Container().Type("JPEG").Raster(noImage).bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"type flag 0x1", Container().Type("JPEG", 1, 0x1).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"type flag 0x20", Container().Type("JPEG", 1, 0x20).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_UNSUPPORTED_FEATURE, "VM2J"},
      {"type flag 0x40", Container().Type("PJPG", 1, 0x40).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_UNSUPPORTED_FEATURE, "VM2P"},
      {"second type chunk", Container().Type("JPEG").Type("JPEG").EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"chunk 0", Container().Type("JPEG").Chunk(0).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0, VLM_STATUS_INVALID_HEADER,
       "VM2J"},
      {"chunk 1", Container().Type("JPEG").Chunk(1, Bytes(8, 0)).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"chunk 8", Container().Type("JPEG").Chunk(8).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_UNSUPPORTED_FEATURE, "VM2J"},
      {"chunk 4 of 5 bytes", Container().Type("JPEG").Chunk(4, Bytes(5, 0)).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"bitmap header of 39 bytes", Container().Type("JPEG").Chunk(20, Bytes(39, 0)).EndOfHeader().bytes(),
       VLM_FOUND_TYPE, 0, VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"comment length wrapping 32 bits", Container().Type("JPEG").ChunkDeclaring(22, 0xFFFFFFFF, {}).bytes(),
       VLM_FOUND_TYPE, 0, VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"skipped chunk of 2^32 - 1 bytes",
       Container().Type("JPEG").ChunkDeclaring(2, 0xFFFFFFFF, {}).EndOfHeader().bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_TRUNCATED, "VM2J"},
      {"stops after the type chunk", Container().Type("JPEG").bytes(), VLM_FOUND_TYPE, 0, VLM_STATUS_TRUNCATED, "VM2J"},
      {"raster chunk with no data", Container().Type("JPEG").Raster({}).bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_TRUNCATED, "VM2J"},
      {"embedded stream cut before its frame", Container().Type("JPEG").Raster(cutBeforeFrame).bytes(), VLM_FOUND_TYPE,
       0, VLM_STATUS_TRUNCATED, "VM2J"},
      {"embedded stream rejected", Container().Type("JPEG").Raster(twelveBitColour).bytes(), VLM_FOUND_TYPE, 0,
       VLM_STATUS_INVALID_HEADER, "VM2J"},
      {"palette body short of its entries", Container().Type("TIFu").Palette(0, 4, 3).EndOfHeader().bytes(), kPalette,
       0, VLM_STATUS_INVALID_HEADER, "TIFu"},
      {"same palette, entries not wanted", Container().Type("TIFu").Palette(0, 4, 3).EndOfHeader().bytes(),
       VLM_FOUND_TYPE, 1, VLM_STATUS_OK, "TIFu"},
  };
  // The cases run one at a time because ExpectOutcomes takes a single request for its whole list,
  // and the wanted bits differ between cases.
  for (const Case& c : cases) ExpectOutcomes({{c.name, c.bytes, c.status, c.code, c.result}}, Wanting(c.wanted));
}

// A container the probe declines is still open to the chain: with an
// unsupported header flag, the last-resort scan finds the embedded stream and
// reports it as a plain JPEG.
TEST(ContainerProbe, DeclinedContainerIsLeftToTheChain) {
  const Bytes bytes = Container(0x4).Type("JPEG", 5).Raster(Baseline()).bytes();
  const QueryOutcome o = RunQueryOn(bytes, kIdentify);
  ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
  // Plain JPEG instead of VM2J shows that the container took no part in the answer. The type
  // chunk's version 5 must not show up either, so ContainerVersion stays 0.
  EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_JPEG);
  EXPECT_EQ(o.parm.Head.biWidth, 16);
  EXPECT_EQ(o.parm.ContainerVersion, 0);
}

// The chain has no container probe: a container in a container's raster is
// not parsed as one (no recursion); the scan finds the innermost stream.
TEST(ContainerProbe, NestedContainerIsNotParsedAgain) {
  Bytes bytes = Container().Type("JPEG").Raster(Baseline()).bytes();
  // Each turn copies the current bytes into a new container before assigning the result, so the
  // old content is read before it is replaced. The innermost container has version 1 and the 50
  // around it have 9, which makes clear whose type chunk was used.
  for (int depth = 0; depth < 50; ++depth) bytes = Container().Type("JPEG", 9).Raster(bytes).bytes();
  const QueryOutcome o = RunQueryOn(bytes, kIdentify);
  ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
  // The scan supplies the size of the innermost stream, while the outermost container still
  // supplies the name and the version.
  EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_VM2J);
  EXPECT_EQ(o.parm.Head.biWidth, 16);
  EXPECT_EQ(o.parm.Head.biHeight, -8);
  EXPECT_EQ(o.parm.ContainerVersion, 9);
}
