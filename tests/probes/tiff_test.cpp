// The TIFF probe through the real query: files written by libtiff and
// ImageMagick in both byte orders, bare directories, the directory walk and
// its bounds, the tag table, palettes and ramps, resolutions and repair mode.
// Cases no encoder writes are laid out by TiffBuilder.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"

namespace {

// Loads stored files or builds TIFF data in memory, runs it through the query and checks the type
// code, header, palette, resolutions, directory offset and image count that come back. TiffBuilder
// puts header, directories and values at offsets the test picks, so the tests work out by hand
// where a directory ends: 2 bytes, 12 for each entry, then 4 for the link. The sweep helpers
// repeat a request over shortened data and wrap points. A separate model of the directory walk is
// compared with the query on random chains, and the last tests turn on repair mode, which
// recomputes displaced offsets.
constexpr uint32_t kAllHeadBits = found::kWholeHead;
// With the count included, result 1 also depends on the walk reaching a final count, not just on
// the header facts.
constexpr uint32_t kWantAll = kAllHeadBits | VLM_FOUND_IMAGE_COUNT;
constexpr uint32_t kWantPalette = VLM_FOUND_TYPE | VLM_FOUND_COLOR_TABLE;

// --- A little TIFF writer ------------------------------------------------------

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// One 12-byte directory entry before its byte order is applied; TiffBuilder::Directory writes the
// fields in this order.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // a SHORT with count 1 or 2 fills the first two value bytes
};

Entry Short(uint16_t tag, uint16_t value) { return {tag, kShort, 1, value}; }
Entry Long(uint16_t tag, uint32_t value) { return {tag, kLong, 1, value}; }
// Here the value is the place in the file where the data lies. The caller writes that data
// separately, or leaves it out to test an offset that leads nowhere.
Entry At(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) { return {tag, type, count, offset}; }

// Lays out a header, directories and values at chosen offsets, in either byte
// order; bytes not written are zero.
class TiffBuilder {
 public:
  // The byte order is set once, before anything is written, so all fields of a file agree with its
  // mark.
  explicit TiffBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}

  // The offset is stored unchecked, so a test can point the header at a place outside the data.
  TiffBuilder& Header(uint32_t firstDirectory) {
    Byte(0, bigEndian_ ? 'M' : 'I');
    Byte(1, bigEndian_ ? 'M' : 'I');
    Word(2, 42);
    Dword(4, firstDirectory);
    return *this;
  }
  // Writes 2 + 12 x entries + 4 bytes from `offset`, so seven entries at 8 end at 98. Nothing
  // guards against overlap: a later write replaces earlier bytes, and callers must place values
  // clear of the directory.
  TiffBuilder& Directory(uint32_t offset, const std::vector<Entry>& entries, uint32_t next) {
    Word(offset, static_cast<uint16_t>(entries.size()));
    uint32_t at = offset + 2;
    for (const Entry& e : entries) {
      Word(at, e.tag);
      Word(at + 2, e.type);
      Dword(at + 4, e.count);
      // Short values sit at the front of the 4-byte field. In big-endian order an 8 must be stored
      // as 00 08 00 00; written as a Dword it would become 00 00 00 08 and read back as 0.
      if (e.type == kShort && e.count <= 2) {
        Word(at + 8, static_cast<uint16_t>(e.value));
      } else {
        Dword(at + 8, e.value);
      }
      at += 12;
    }
    // After the loop `at` is just past the last entry, where the link to the next directory
    // belongs; 0 ends the chain.
    Dword(at, next);
    return *this;
  }
  TiffBuilder& Words(uint32_t offset, const std::vector<uint16_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) Word(offset + 2 * static_cast<uint32_t>(i), values[i]);
    return *this;
  }
  TiffBuilder& Dwords(uint32_t offset, const std::vector<uint32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) Dword(offset + 4 * static_cast<uint32_t>(i), values[i]);
    return *this;
  }
  // Zero bytes up to `size`, so that the data present reaches past the last field.
  TiffBuilder& PadTo(size_t size) {
    // Grows the data but never shortens it: a size smaller than what is already written changes
    // nothing.
    if (bytes_.size() < size) bytes_.resize(size);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Grows the buffer up to the byte written, so fields may be placed in any order; resize fills
  // the gap with zeros.
  void Byte(uint32_t at, uint8_t value) {
    if (bytes_.size() <= at) bytes_.resize(at + 1);
    bytes_[at] = value;
  }
  void Word(uint32_t at, uint16_t value) {
    // Big-endian puts the high byte first, little-endian second: 42 becomes 00 2A or 2A 00.
    Byte(at + (bigEndian_ ? 0 : 1), value >> 8);
    Byte(at + (bigEndian_ ? 1 : 0), value & 0xFF);
  }
  void Dword(uint32_t at, uint32_t value) {
    // Built from two Words, so both the order of the halves and the order inside each half follow
    // the flag.
    Word(at + (bigEndian_ ? 0 : 2), value >> 16);
    Word(at + (bigEndian_ ? 2 : 0), value & 0xFFFF);
  }
  bool bigEndian_;
  std::vector<uint8_t> bytes_;
};

// An 8-bit grey image of 4x3 with a single strip.
std::vector<Entry> GreyEntries() {
  // Seven entries take 90 bytes. The strip is 4 x 3 = 12 bytes at 200, and several tests use data
  // that ends before it, since they look at directories and not at pixels.
  return {Short(256, 4), Short(257, 3), Short(258, 8), Short(259, 1), Short(262, 1), Long(273, 200), Long(279, 12)};
}

// A little-endian file whose only directory is at 8.
std::vector<uint8_t> OneDirectory(const std::vector<Entry>& entries, size_t size) {
  TiffBuilder b;
  // With no entry count limit here, `size` must exceed 8 + 2 + 12 x entries + 4 if bytes are
  // wanted after the directory.
  b.Header(8).Directory(8, entries, 0).PadTo(size);
  return b.bytes();
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to = SIZE_MAX) {
  // `to` is clipped to the size, which lets SIZE_MAX stand for the end. `from` is not clipped and
  // must not lie past the end or past `to`.
  return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()));
}

// Packs any colour as 0xRRGGBB, not just greys, so that an entry compares with one constant. The
// reserved byte is left out and needs its own check.
uint32_t Grey(const VlmRgbQuad& q) { return q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue; }

// The sweeps with the request's options but identification only: a prefix may
// end after the selected directory's entries but before the rest of the chain,
// and then describes the image with a count that is not final.
void ExpectCleanSweepsOf(const std::vector<uint8_t>& bytes, QueryRequest request) {
  // The request is a copy, so clearing the wanted facts here does not touch the caller's.
  request.wanted = 0;
  ExpectCleanSweeps(bytes, request);
}

// With facts wanted: every wrap point gives the whole file's outcome, and every
// prefix (not the whole image) refuses cleanly or describes the image (Head
// and ColorTable) as the whole file does.
void ExpectPrefixesDescribeOrRefuse(const std::vector<uint8_t>& bytes, const QueryRequest& request) {
  ExpectSameAtEveryWrapPoint(bytes, request);
  const QueryOutcome whole = RunQueryOn(bytes, request);
  for (size_t length = 0; length < bytes.size(); ++length) {
    // Asked as partial data: a prefix has to be treated as input that may still grow, otherwise
    // its missing end would count as damage.
    const QueryOutcome cut = RunQueryOn(Slice(bytes, 0, length), request.Partial(), length / 2);
    // A clean refusal has one of two statuses: too little data to recognise the format, or
    // recognised and cut short. Any other failure status falls through to the comparison with the
    // whole file.
    const bool refused =
        cut.result == 0 && (cut.parm.Status == VLM_STATUS_NOT_IDENTIFIED || cut.parm.Status == VLM_STATUS_TRUNCATED);
    // Bytewise comparison covers every header field and all table entries, so a half-filled
    // palette in a prefix cannot pass as a description.
    const bool described = cut.result == whole.result && cut.parm.Status == whole.parm.Status &&
                           memcmp(&cut.parm.Head, &whole.parm.Head, sizeof whole.parm.Head) == 0 &&
                           memcmp(cut.parm.ColorTable, whole.parm.ColorTable, sizeof whole.parm.ColorTable) == 0;
    if (!refused && !described) {
      ADD_FAILURE() << "prefix of " << length << " bytes: result " << cut.result << ", Status " << cut.parm.Status;
      // Stops at the first bad prefix, as one cause would otherwise fail at many neighbouring
      // lengths.
      return;
    }
  }
}

}  // namespace

// --- Files written by real encoders --------------------------------------------

struct RealFile {
  const char* file;
  uint32_t code;
  int32_t width, height;
  uint16_t bits;
  // Rows are rounded up to 4 bytes: four bilevel pixels need half a byte but count as 4, so three
  // rows give 12; four RGB pixels need 12, giving 36.
  uint32_t colours, sizeImage;
  // `directory` is the file offset of the directory described, as reported in TiffIfdOffset.
  uint32_t compression, photometric, directory;
  int32_t imageCount;
  int32_t pelsPerMetre;  // 0: no resolution reported
};

// The multipage files are here too: the request names no image, so the first directory is
// described while the count still covers the whole chain.
TEST(TiffProbe, RealFilesAreDescribedFromTheirFirstDirectory) {
  const RealFile files[] = {
      {"bilevel_g4.tif", VLM_TYPE_TIF1, 4, 3, 1, 2, 12, 4, 0, 14, 1, 11811},
      {"bilevel_g3_msb.tif", VLM_TYPE_TIF1, 4, 3, 1, 2, 12, 3, 0, 18, 1, 0},
      {"palette4_lzw.tif", VLM_TYPE_TIFL, 4, 3, 4, 16, 12, 5, 3, 18, 1, 0},
      {"palette8_msb.tif", VLM_TYPE_TIFM, 16, 16, 8, 256, 256, 1, 3, 264, 1, 0},
      {"grey8_zip.tif", VLM_TYPE_TIFG, 4, 3, 8, 256, 12, 8, 1, 24, 1, 11800},
      {"grey16_msb.tif", VLM_TYPE_TIFG, 4, 3, 16, 0, 24, 1, 1, 32, 1, 0},
      {"grey_jpeg.tif", VLM_TYPE_TIFJ, 4, 3, 8, 256, 12, 7, 1, 48, 1, 0},
      {"ycbcr_jpeg.tif", VLM_TYPE_TIFJ, 4, 3, 24, 0, 36, 7, 6, 68, 1, 0},
      {"cmyk.tif", VLM_TYPE_TIFK, 4, 3, 32, 0, 48, 1, 5, 56, 1, 0},
      {"rgb_packbits_msb.tif", VLM_TYPE_TIFC, 4, 3, 24, 0, 36, 32773, 2, 48, 1, 0},
      {"rgb_tiled.tif", VLM_TYPE_TIFC, 4, 3, 24, 0, 36, 1, 2, 776, 1, 0},
      {"multipage_3.tif", VLM_TYPE_TIF1, 4, 3, 1, 2, 12, 4, 0, 14, 3, 11811},
      {"multipage_2_msb.tif", VLM_TYPE_TIFG, 4, 3, 16, 0, 24, 1, 1, 32, 2, 0},
  };
  for (const RealFile& f : files) {
    SCOPED_TRACE(f.file);
    const QueryOutcome o = RunQueryOn(Fixture(std::string("tiff/") + f.file), Wanting(kWantAll));
    const ParmBlock& p = o.parm;
    EXPECT_EQ(o.result, f.pelsPerMetre != 0 ? 1 : 0);  // every wanted bit but the resolution is found
    EXPECT_EQ(p.Status, 0);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), TypeCodeText(f.code));
    EXPECT_EQ(p.Head.biSize, 40u);
    EXPECT_EQ(p.Head.biWidth, f.width);
    EXPECT_EQ(p.Head.biHeight, f.height);
    EXPECT_EQ(p.Head.biPlanes, 1);
    EXPECT_EQ(p.Head.biBitCount, f.bits);
    EXPECT_EQ(p.Head.biClrUsed, f.colours);
    EXPECT_EQ(p.Head.biClrImportant, f.colours);
    EXPECT_EQ(p.Head.biSizeImage, f.sizeImage);
    EXPECT_EQ(p.Head.biXPelsPerMeter, f.pelsPerMetre);
    EXPECT_EQ(p.Head.biYPelsPerMeter, f.pelsPerMetre);
    EXPECT_EQ(p.TiffCompression, f.compression);
    EXPECT_EQ(p.TiffPhotometric, f.photometric);
    EXPECT_EQ(p.TiffIfdOffset, f.directory);
    EXPECT_EQ(p.ImageCount, f.imageCount);
    const uint32_t resolution = VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;
    // Both resolution bits are expected together or not at all; all other wanted bits must be set
    // and no further ones.
    EXPECT_EQ(p.QueryFound, kWantAll & ~(f.pelsPerMetre != 0 ? 0 : resolution));
  }
}

TEST(TiffProbe, EveryFixtureSurvivesEveryWrapPointAndPrefix) {
  for (const char* file : {"bilevel_g4.tif", "bilevel_g3_msb.tif", "palette4_lzw.tif", "palette8_msb.tif",
                           "grey8_zip.tif", "grey16_msb.tif", "grey_jpeg.tif", "ycbcr_jpeg.tif", "cmyk.tif",
                           "rgb_packbits_msb.tif", "rgb_tiled.tif", "multipage_3.tif", "multipage_2_msb.tif"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = Fixture(std::string("tiff/") + file);
    // The plain sweep uses the default request; the second one asks for the palette, whose values
    // may lie far from the directory and be cut off separately.
    ExpectCleanSweeps(bytes);
    ExpectPrefixesDescribeOrRefuse(bytes, Wanting(kWantPalette));
  }
  // The third image makes the walk pass two directories first, so prefixes also end between
  // directories of the chain.
  const QueryRequest third = Wanting(kWantPalette).WithImage(3);
  ExpectCleanSweepsOf(Fixture("tiff/multipage_3.tif"), third);
  ExpectPrefixesDescribeOrRefuse(Fixture("tiff/multipage_3.tif"), third);
}

// Covers both sources of a palette: the first two files have a stored colour map, the others get a
// computed ramp. The bilevel file runs from white to black because its photometric value is 0.
TEST(TiffProbe, PalettesComeFromTheColorMapOrAsRamps) {
  struct Case {
    const char* file;
    std::vector<std::pair<int, uint32_t>> entries;  // index, 0xRRGGBB
  };
  const Case cases[] = {
      {"palette4_lzw.tif", {{0, 0x000000}, {1, 0x170000}, {11, 0xFF0000}, {12, 0}, {15, 0}}},
      {"palette8_msb.tif", {{0, 0x000000}, {1, 0x110000}, {3, 0x111100}, {255, 0xFFFF00}}},
      {"bilevel_g4.tif", {{0, 0xFFFFFF}, {1, 0x000000}}},  // white is zero
      {"grey8_zip.tif", {{0, 0x000000}, {1, 0x010101}, {128, 0x808080}, {255, 0xFFFFFF}}},
      {"grey_jpeg.tif", {{0, 0x000000}, {77, 0x4D4D4D}, {255, 0xFFFFFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QueryOutcome o = RunQueryOn(Fixture(std::string("tiff/") + c.file), Wanting(kWantPalette));
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.parm.QueryFound & VLM_FOUND_COLOR_TABLE);
    for (const auto& [index, rgb] : c.entries) {
      EXPECT_EQ(Grey(o.parm.ColorTable[index]), rgb) << "entry " << index;
      EXPECT_EQ(o.parm.ColorTable[index].rgbReserved, 0);
    }
  }
}

TEST(TiffProbe, PaletteNotWantedLeavesTheTableAloneExceptTheJpegGreyTable) {
  for (const char* file : {"palette8_msb.tif", "grey8_zip.tif", "bilevel_g4.tif"}) {
    const QueryOutcome o = RunQueryOn(Fixture(std::string("tiff/") + file), Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH));
    EXPECT_EQ(o.result, 1) << file;
    EXPECT_FALSE(o.parm.QueryFound & VLM_FOUND_COLOR_TABLE) << file;
    EXPECT_EQ(Grey(o.parm.ColorTable[1]), 0u) << file;
  }
  // An 8-bit JPEG image always gets the identity grey table, without the bit.
  const QueryOutcome o = RunQueryOn(Fixture("tiff/grey_jpeg.tif"), Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH));
  EXPECT_FALSE(o.parm.QueryFound & VLM_FOUND_COLOR_TABLE);
  // In an identity table the entry equals its index in all three channels: 200 is 0xC8.
  EXPECT_EQ(Grey(o.parm.ColorTable[200]), 0xC8C8C8u);
}

TEST(TiffProbe, ImageNumberSelectsAlongTheChain) {
  struct Case {
    // Two ways to name an image: ImageNumber wins when it is not 0, and QueryImageNumber is used
    // otherwise. Thus 3 with 2 gives the third image, and 0 with 2 gives the second.
    uint32_t imageNumber, queryImageNumber;
    uint32_t code, directory;
    // The number chosen is written back to ImageNumber, so 0 with QueryImageNumber 2 comes back as
    // 2. With both at 0 the first image is described and the field stays 0.
    uint32_t imageNumberAfter;
  };
  const Case cases[] = {
      {0, 0, VLM_TYPE_TIF1, 14, 0},  {1, 0, VLM_TYPE_TIF1, 14, 1},  {2, 0, VLM_TYPE_TIFG, 252, 2},
      {3, 0, VLM_TYPE_TIFL, 488, 3}, {0, 2, VLM_TYPE_TIFG, 252, 2}, {3, 2, VLM_TYPE_TIFL, 488, 3},
  };
  const std::vector<uint8_t> bytes = Fixture("tiff/multipage_3.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ImageNumber " << c.imageNumber << ", QueryImageNumber " << c.queryImageNumber);
    QueryRequest r = Wanting(kWantPalette | VLM_FOUND_IMAGE_COUNT);
    r.imageNumber = c.imageNumber;
    r.queryImageNumber = c.queryImageNumber;
    const QueryOutcome o = RunQueryOn(bytes, r);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(c.code));
    EXPECT_EQ(o.parm.TiffIfdOffset, c.directory);
    EXPECT_EQ(o.parm.ImageNumber, c.imageNumberAfter);
    // The walk goes on past the selected directory to the end of the chain, so the count is 3
    // whichever image is asked for.
    EXPECT_EQ(o.parm.ImageCount, 3);
  }
  for (uint32_t beyond : {4u, 1000u, UINT32_MAX}) {
    QueryRequest r = Wanting(kWantAll);
    r.imageNumber = beyond;
    const QueryOutcome o = RunQueryOn(bytes, r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.parm.Status, VLM_STATUS_NO_SUCH_IMAGE);
    EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_TIFU);
    // The failed search has still walked the whole chain, so the count is reported beside the
    // error.
    EXPECT_EQ(o.parm.ImageCount, 3);
  }
}

// --- Bare directories ------------------------------------------------------------

TEST(TiffProbe, BareDirectoryIsReadAtTheFileOffsetTheCallerNames) {
  struct Case {
    const char* file;
    uint8_t order;
    uint32_t offset, imageNumber;
    int32_t result, status;
    uint32_t code, directory;
    // Counts the directories walked so far, not those in the file: starting at 252 and passing one
    // over gives 2.
    int32_t imageCount;
  };
  const Case cases[] = {
      // ImageNumber counts the directories to pass over; the walk stops at the wanted one.
      {"multipage_3.tif", 'I', 252, 0, 1, 0, VLM_TYPE_TIFG, 252, 1},
      {"multipage_3.tif", 'I', 252, 1, 1, 0, VLM_TYPE_TIFL, 488, 2},
      {"multipage_3.tif", 'I', 252, 2, 0, VLM_STATUS_NO_SUCH_IMAGE, VLM_TYPE_TIFU, 0, 2},
      {"multipage_3.tif", 'I', 252, UINT32_MAX, 0, VLM_STATUS_NO_SUCH_IMAGE, VLM_TYPE_TIFU, 0, 2},
      {"multipage_2_msb.tif", 'M', 234, 0, 1, 0, VLM_TYPE_TIFC, 234, 1},
      {"multipage_2_msb.tif", 'M', 32, 1, 1, 0, VLM_TYPE_TIFC, 234, 2},
      // Read in the wrong byte order the entry count is absurd: the directory runs past the end of
      // the file, which is damage.
      {"multipage_2_msb.tif", 'I', 234, 0, 0, VLM_STATUS_INVALID_HEADER, VLM_TYPE_TIFU, 234, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " at " << c.offset << ", ImageNumber " << c.imageNumber);
    QueryRequest r = Wanting(VLM_FOUND_TYPE);
    r.tiffByteOrder = c.order;
    r.tiffIfdOffset = c.offset;
    r.imageNumber = c.imageNumber;
    // The data starts at the named directory, while links inside it still count from the start of
    // the file. The query has to subtract `offset`: from 252, the link 488 is byte 236 of this
    // data.
    const std::vector<uint8_t> bare = Slice(Fixture(std::string("tiff/") + c.file), c.offset);
    const QueryOutcome o = RunQueryOn(bare, r);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.parm.Status, c.status);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(c.code));
    // Failure cases do not compare the directory offset; the values in those table rows are not
    // checked.
    if (c.result == 1) {
      EXPECT_EQ(o.parm.TiffIfdOffset, c.directory);
    }
    EXPECT_EQ(o.parm.ImageCount, c.imageCount);
    EXPECT_FALSE(o.parm.QueryFound & VLM_FOUND_IMAGE_COUNT) << "a bare walk that stops early is not final";
    if (c.result == 1) ExpectCleanSweepsOf(bare, r);
  }
}

TEST(TiffProbe, BareDirectoryAtOffsetThousandInBigEndian) {
  const std::vector<Entry> entries = {Short(256, 640), Short(257, 480), Short(258, 8), Short(262, 1)};
  TiffBuilder b(true);
  // Written at 0 but announced as 1000. This works because every value sits inside its entry and
  // the link is 0, so no stored offset has to match the shifted position.
  b.Directory(0, entries, 0).PadTo(64);
  QueryRequest r =
      Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT);
  r.tiffByteOrder = 'M';
  r.tiffIfdOffset = 1000;
  const QueryOutcome o = RunQueryOn(b.bytes(), r);
  EXPECT_EQ(o.result, 0);  // the walk stopped at the selected directory: the count is not final
  EXPECT_EQ(o.parm.Status, 0);
  EXPECT_EQ(o.parm.Head.biWidth, 640);
  EXPECT_EQ(o.parm.Head.biHeight, 480);
  EXPECT_EQ(o.parm.Head.biBitCount, 8);
  // Reported as a position in the file, not as 0, where the directory lies in the data handed
  // over.
  EXPECT_EQ(o.parm.TiffIfdOffset, 1000u);
  EXPECT_EQ(o.parm.ImageCount, 1);
}

TEST(TiffProbe, HeaderAndCallerByteOrderRules) {
  const std::vector<uint8_t> grey = Fixture("tiff/grey8_zip.tif");
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::vector<uint8_t> junk(64, 0x5A);
  struct Case {
    const char* what;
    // Points at the vectors above, which must outlive the table; the cases share them instead of
    // copying.
    const std::vector<uint8_t>* bytes;
    uint8_t order;
    uint32_t offset, imageNumber;
    int32_t status;
    const char* code;
  };
  const Case cases[] = {
      {"header read as a file when the caller names its order", &grey, 'I', 0, 0, 0, "TIFG"},
      {"with the caller's order ImageNumber counts directories to pass", &grey, 'I', 0, 1, VLM_STATUS_NO_SUCH_IMAGE,
       "TIFu"},
      // Read big-endian, the first directory's offset lies far past the data.
      {"the caller's order replaces the header's", &grey, 'M', 0, 0, VLM_STATUS_TRUNCATED, "TIFu"},
      {"a header with a directory offset set", &grey, 0, 8, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"a header with an unknown byte order", &grey, 'X', 0, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"a bare directory in an unknown byte order", &junk, 'X', 100, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"a bare directory offset below 8", &junk, 'I', 7, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"a bare directory offset without a byte order", &junk, 0, 100, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
      {"PNG with only the TIFF probe to run", &png, 'I', 0, 0, VLM_STATUS_NOT_IDENTIFIED, nullptr},
  };
  for (const Case& c : cases) {
    QueryRequest r = Wanting(VLM_FOUND_TYPE).WithImage(c.imageNumber);
    r.tiffByteOrder = c.order;
    r.tiffIfdOffset = c.offset;
    // Each case runs by itself because byte order, offset and image number belong to the request,
    // which differs from case to case.
    ExpectOutcomes({{c.what, *c.bytes, c.status, c.code, c.status == 0 ? 1 : 0}}, r);
  }
}

// --- The walk --------------------------------------------------------------------

TEST(TiffProbe, NotTiffNeedsMoreDataAndRejectedOnOneFile) {
  const std::vector<uint8_t> whole = Fixture("tiff/grey8_zip.tif");
  std::vector<uint8_t> badCompression = whole;
  // The directory at 24: the Compression entry is the fourth; its value starts 24 + 2 + 3 * 12 + 8.
  ASSERT_EQ(badCompression[24 + 2 + 36], 0x03);
  // The offset is 24 + 2 + 36 + 8 = 70, the low byte of a little-endian value, so this one byte
  // turns the compression into 9, which the probe rejects.
  badCompression[24 + 2 + 36 + 8] = 9;
  // The header is 8 bytes, the directory starts at 24 and its entries at 26. So 7 bytes end inside
  // the header, 20 before the directory and 60 among its entries: the first is not identified yet,
  // the other two are known as TIFF but short.
  ExpectOutcomes(
      {
          {"not TIFF yet: the header is cut", Slice(whole, 0, 7), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"the first directory is not queued yet", Slice(whole, 0, 20), VLM_STATUS_TRUNCATED, "TIFu"},
          {"the directory is cut in its entries", Slice(whole, 0, 60), VLM_STATUS_TRUNCATED, "TIFu"},
          {"unsupported compression", badCompression, VLM_STATUS_INVALID_HEADER, "TIFu"},
      },
      Wanting(VLM_FOUND_TYPE));
}

TEST(TiffProbe, WalkStopsAtLoopsAndAtOffsetsOutsideTheData) {
  const std::vector<Entry> e = GreyEntries();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t imageNumber;
    int32_t status, imageCount;
    uint32_t directory;
    bool final;
  };
  // Two directories of 7 entries (90 bytes each) in 200 bytes: the bound is 33 directories.
  auto twoDirectories = [&](uint32_t secondNext) {
    // The first directory fills 8 to 98 and the second 100 to 190, so they do not overlap; only
    // the second link varies.
    return TiffBuilder().Header(8).Directory(8, e, 100).Directory(100, e, secondNext).PadTo(200).bytes();
  };
  // In the loop the odd images fall on 8 and the even ones on 100, up to the bound of 200 / 6 =
  // 33. Link 4 is followed as well: the 8 stored there reads as an entry count, and the link after
  // those entries, at 4 + 2 + 96 = 102, is made of a tag and a type, 0x00030100, far past the
  // data. So that walk counts 3 and is not final.
  const Case cases[] = {
      {"a chain that ends", twoDirectories(0), 2, 0, 2, 100, true},
      {"a directory pointing to itself", TiffBuilder().Header(8).Directory(8, e, 8).PadTo(200).bytes(), 1, 0, -1, 8,
       false},
      {"a chain back to the first directory, odd image", twoDirectories(8), 33, 0, -1, 8, false},
      {"a chain back to the first directory, even image", twoDirectories(8), 32, 0, -1, 100, false},
      {"a chain back to the first directory, past the bound", twoDirectories(8), 34, VLM_STATUS_NO_SUCH_IMAGE, 33, 0,
       false},
      {"a next offset past the data, first image", twoDirectories(5000), 1, 0, 2, 8, false},
      {"a next offset past the data, image beyond it", twoDirectories(5000), 3, VLM_STATUS_TRUNCATED, 2, 0, false},
      {"a next offset near 2^32", twoDirectories(0xFFFFFFFE), 3, VLM_STATUS_TRUNCATED, 2, 0, false},
      {"a next offset inside the header", twoDirectories(4), 2, 0, 3, 100, false},
      {"a directory whose entries run past the data",
       TiffBuilder().Header(8).Directory(8, e, 150).Words(150, {0xFFFF}).PadTo(200).bytes(), 1, 0, 2, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The walk over the data present, which may not be all of the file.
    const QueryRequest r = Wanting(VLM_FOUND_TYPE).WithImage(c.imageNumber).Partial();
    const QueryOutcome o = RunQueryOn(c.bytes, r);
    EXPECT_EQ(o.result, c.status == 0 ? 1 : 0);
    EXPECT_EQ(o.parm.Status, c.status);
    // -1 stands for a walk stopped by the bound, where the number of images is unknown even though
    // the selected one was found.
    EXPECT_EQ(o.parm.ImageCount, c.imageCount);
    if (c.status == 0) {
      EXPECT_EQ(o.parm.TiffIfdOffset, c.directory);
    }
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_IMAGE_COUNT) != 0, c.final);
    // (A shorter prefix lowers the bound, so a looped image beyond the first two may not be reached.)
    if (c.status == 0 && c.imageNumber <= 2) ExpectCleanSweepsOf(c.bytes, r);
  }
}

// In a whole file a chain that leaves the data has ended there: the count is
// final and an image beyond it does not exist; a file whose first directory
// lies outside it is damaged.
TEST(TiffProbe, ChainLeavingAWholeFileEndsThere) {
  const std::vector<Entry> e = GreyEntries();
  const std::vector<uint8_t> twoDirectories =
      TiffBuilder().Header(8).Directory(8, e, 100).Directory(100, e, 5000).PadTo(200).bytes();
  // Not marked partial, so the 200 bytes are taken as the whole file and link 5000 ends the chain
  // after two images.
  const QueryOutcome o = RunQueryOn(twoDirectories, Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.ImageCount, 2);
  ExpectOutcomes(
      {
          {"an image beyond the chain", twoDirectories, VLM_STATUS_TRUNCATED, "TIFu", 0, VLM_STATUS_NO_SUCH_IMAGE},
          {"the first directory outside the file", TiffBuilder().Header(5000).PadTo(100).bytes(), VLM_STATUS_TRUNCATED,
           "TIFu"},
      },
      Wanting(VLM_FOUND_TYPE).WithImage(3));
}

namespace {

// The walk as its rules read, one directory after another up to the bound,
// over directories without entries (6 bytes each).
struct ModelWalk {
  int32_t status;
  // -1 when the bound stopped the walk; on failure, the number of directories passed before it
  // ended.
  int32_t imageCount;
  // File offset of the wanted directory, or 0 when it was not reached.
  uint32_t selected;
  bool final;
};

// `wanted` counts from 1. `base` is the file offset of the first byte present, so a link n lies at
// n - base in the data. `complete` changes only how a chain that leaves the data is judged, not
// the walk itself.
ModelWalk WalkAsWritten(const std::map<uint32_t, uint32_t>& nextOf, uint32_t first, uint32_t base, uint32_t present,
                        uint32_t wanted, bool bare, bool complete) {
  // kCut is the starting value and covers the exits that do not set another: a link before the
  // data, the bound, and the early stop of a bare walk.
  enum { kChainEnd, kOutside, kCut } end = kCut;
  // An empty directory takes 6 bytes, so data without a loop or overlap cannot hold more than this
  // many.
  const uint32_t bound = present / 6;
  uint32_t count = 0, selected = 0;
  // nextOf.at would throw for an offset that is not a directory. The link 5000 never gets there,
  // because it is caught as outside the data first.
  for (uint32_t n = first;; n = nextOf.at(n)) {
    if (n == 0) {
      end = kChainEnd;
      break;
    }
    // Tested before the subtraction below, which would wrap round for a link in front of the data.
    if (n < base) break;
    const uint32_t rel = n - base;
    // A directory needs its 2-byte entry count and at least one byte more to be visited. Once the
    // bound is reached, one without its full 6 bytes counts as outside, not as cut by the bound;
    // this order decides the status reported.
    if (rel + 2 >= present || (count >= bound && present - rel < 6)) {
      end = kOutside;
      break;
    }
    if (count >= bound) break;
    // Counted before its link is known to be present, so a directory cut after its entry count
    // still counts and can be selected.
    ++count;
    if (count == wanted) {
      selected = n;
      // A bare walk ends at the wanted directory, so its count is not final even if that directory
      // is the last.
      if (bare) break;
    }
    if (rel + 6 > present) {
      end = kOutside;
      break;
    }
  }
  // In a whole file a chain that leaves the data ends there; with no
  // directory inside the file there is nothing to describe.
  if (wanted > count) {
    int32_t status = VLM_STATUS_NO_SUCH_IMAGE;
    // Leaving partial data means more may come. In a whole file it is damage if no directory was
    // found, and otherwise simply no such image.
    if (end == kOutside) status = !complete ? VLM_STATUS_TRUNCATED : count == 0 ? VLM_STATUS_INVALID_HEADER : status;
    return {status, static_cast<int32_t>(count), 0, false};
  }
  // Reaching the bound exactly already gives -1: 48 bare bytes hold eight directories with a bound
  // of 8, and selecting the eighth reports -1 instead of 8.
  const bool cutOff = count >= bound;
  const bool ended = end == kChainEnd || (end == kOutside && complete);
  return {0, cutOff ? -1 : static_cast<int32_t>(count), selected, !cutOff && ended};
}

}  // namespace

TEST(TiffProbe, WalkMatchesTheRulesOnRandomChains) {
  // A fixed seed gives the same chains in each run, so the chain number in a failure message is
  // enough to find the case again.
  std::mt19937 random(20240611);
  for (int chainNumber = 0; chainNumber < 300; ++chainNumber) {
    // Up to 8 empty directories from offset 8 on, each linked to one of them,
    // to the end of the chain, or past the data; then up to 200 bytes more.
    const uint32_t directories = 1 + random() % 8;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < directories; ++i) offsets.push_back(8 + 6 * i);
    std::map<uint32_t, uint32_t> nextOf;
    TiffBuilder b;
    b.Header(8);
    for (uint32_t offset : offsets) {
      // Two more outcomes than directories. With three directories, 0 to 2 link to one of them,
      // possibly back or to itself, 3 ends the chain and 4 points to 5000.
      const uint32_t pick = random() % (directories + 2);
      nextOf[offset] = pick < directories ? offsets[pick] : pick == directories ? 0 : 5000;
      b.Directory(offset, {}, nextOf[offset]);
    }
    // Extra bytes raise the bound without adding directories, so loops are walked for varying
    // lengths, and some data ends right at the last directory.
    b.PadTo(b.bytes().size() + random() % 200);
    const bool bare = random() % 2 == 0;
    // Dropping the 8 header bytes leaves a bare directory at the front whose links still count
    // from the file start; `base` makes up for it.
    const std::vector<uint8_t> bytes = bare ? Slice(b.bytes(), 8) : b.bytes();
    const uint32_t base = bare ? 8 : 0;
    const uint32_t bound = static_cast<uint32_t>(bytes.size()) / 6;
    // For a bare directory the number says how many to pass, so it starts at 0 and the model gets
    // one more. Going up to bound + 1 asks for images at and beyond the limit.
    for (uint32_t imageNumber = bare ? 0 : 1; imageNumber <= bound + 1; ++imageNumber) {
      for (const bool complete : {false, true}) {
        QueryRequest r = Wanting(VLM_FOUND_TYPE).WithImage(imageNumber);
        r.tiffByteOrder = bare ? 'I' : 0;
        r.tiffIfdOffset = base;
        if (!complete) r = r.Partial();
        const ModelWalk m = WalkAsWritten(nextOf, 8, base, static_cast<uint32_t>(bytes.size()),
                                          imageNumber + (bare ? 1 : 0), bare, complete);
        const QueryOutcome o = RunQueryOn(bytes, r);
        SCOPED_TRACE(testing::Message() << "chain " << chainNumber << ", image " << imageNumber
                                        << (complete ? ", whole file" : ""));
        // ASSERT ends the test at the first difference, which keeps one wrong rule from failing
        // thousands of combinations.
        ASSERT_EQ(o.parm.Status, m.status);
        ASSERT_EQ(o.parm.ImageCount, m.imageCount);
        ASSERT_EQ((o.parm.QueryFound & VLM_FOUND_IMAGE_COUNT) != 0, m.final);
        if (m.status == 0) {
          ASSERT_EQ(o.parm.TiffIfdOffset, m.selected);
        }
      }
    }
  }
}

TEST(TiffProbe, RejectedTagValuesAfterIdentification) {
  for (const auto& [tag, value] :
       std::vector<std::pair<uint16_t, uint16_t>>{{259, 0}, {259, 9}, {259, 32774}, {262, 4}, {262, 7}}) {
    std::vector<Entry> e = GreyEntries();
    // Changes the existing entry in place, so the directory keeps its length and order and the
    // rejected value is the only difference.
    for (Entry& entry : e)
      if (entry.tag == tag) entry.value = value;
    const QueryOutcome o = RunQueryOn(OneDirectory(e, 64));
    EXPECT_EQ(o.result, 0) << tag << " = " << value;
    EXPECT_EQ(o.parm.Status, VLM_STATUS_INVALID_HEADER) << tag << " = " << value;
    // The type code stays at the general TIFF one: the data was recognised before the bad value
    // was met.
    EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_TIFU);
  }
}

// --- The tag table -----------------------------------------------------------------

TEST(TiffProbe, TypeCodeAndBitCountFollowCompressionAndPhotometric) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    uint32_t code;
    uint16_t bits;
    // Two to the power of the bit count up to 8 bits and 0 above that; a depth of 0 therefore
    // gives 1. In the wrapped case 0xFFFF x 0xFFFE has 2 in its low 16 bits, which makes 4
    // colours.
    uint32_t colours;
  };
  const Case cases[] = {
      {"fax compression alone is bilevel",
       {Short(256, 4), Short(257, 3), Short(259, 3), Short(258, 1)},
       VLM_TYPE_TIF1,
       1,
       2},
      {"bilevel compression with 4 bits is grey", {Short(259, 4), Short(258, 4)}, VLM_TYPE_TIFG, 4, 16},
      {"black is zero without BitsPerSample", {Short(262, 1)}, VLM_TYPE_TIF1, 1, 2},
      {"bilevel compression replaces the RGB code",
       {Short(259, 2), Short(262, 2), Short(258, 8)},
       VLM_TYPE_TIFG,
       8,
       256},
      {"RGB with samples at an offset", {At(258, kShort, 3, 100), Short(262, 2), Short(277, 3)}, VLM_TYPE_TIFC, 24, 0},
      {"RGB with BitsPerSample of two values",
       {{258, kShort, 2, 8}, Short(262, 2), Long(277, 3)},
       VLM_TYPE_TIFC,
       24,
       0},
      {"RGB without SamplesPerPixel", {Short(258, 8), Short(262, 2)}, VLM_TYPE_TIFC, 8, 256},
      {"CMYK", {Short(258, 8), Short(262, 5), Short(277, 4)}, VLM_TYPE_TIFK, 32, 0},
      {"a bit count past 16 bits keeps its low 16",
       {Short(258, 0xFFFF), Short(262, 2), Short(277, 0xFFFE)},
       VLM_TYPE_TIFC,
       2,
       4},
      {"YCbCr", {Short(258, 8), Short(262, 6), Short(277, 3)}, VLM_TYPE_TIFK, 24, 0},
      {"palette", {Short(258, 4), Short(262, 3)}, VLM_TYPE_TIFM, 4, 16},
      {"LZW keeps the palette bit count", {Short(258, 8), Short(259, 5), Short(262, 3)}, VLM_TYPE_TIFL, 8, 256},
      {"LZW RGB", {At(258, kShort, 3, 100), Short(259, 5), Short(262, 2), Short(277, 3)}, VLM_TYPE_TIFL, 24, 0},
      {"JPEG grey", {Short(259, 7), Short(262, 1)}, VLM_TYPE_TIFJ, 8, 256},
      {"JPEG with four samples", {Short(259, 6), Short(277, 4), Short(262, 5)}, VLM_TYPE_TIFJ, 32, 0},
      {"no photometric and no fax compression", {Short(256, 4), Short(258, 8)}, VLM_TYPE_TIFU, 0, 1},
      {"an entry with count 0 is ignored", {Short(262, 1), {258, kShort, 0, 8}}, VLM_TYPE_TIF1, 1, 2},
      {"an empty directory", {}, VLM_TYPE_TIFU, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b;
    // The words at 100 are the three BitsPerSample values of the entries that point there. The
    // longest directory here has four entries and ends at 8 + 2 + 48 + 4 = 62, so it does not
    // reach them.
    b.Header(8).Directory(8, c.entries, 0).Words(100, {8, 8, 8}).PadTo(120);
    const QueryOutcome o = RunQueryOn(b.bytes(), Wanting(VLM_FOUND_TYPE));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), TypeCodeText(c.code));
    EXPECT_EQ(o.parm.Head.biBitCount, c.bits);
    EXPECT_EQ(o.parm.Head.biClrUsed, c.colours);
    // An image left at the general code has no depth that was worked out, so the bit must be
    // missing although the field holds 0.
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_BIT_COUNT) != 0, c.code != VLM_TYPE_TIFU);
  }
}

TEST(TiffProbe, JpegOffsetIsReportedForJpegImagesEvenAfterAnUnwantedColorMap) {
  // The colour map offset lies near 2^32 and comes before tag 513: if the unwanted map were read
  // after all, the query would fail before it got to the JPEG offset.
  const std::vector<Entry> e = {
      Short(256, 4),        Short(257, 3), Short(259, 6), Short(262, 1), At(320, kShort, 768, 0xFFFFFF00),
      Long(513, 0x12345678)};
  for (uint32_t wanted : {uint32_t{VLM_FOUND_TYPE}, uint32_t{kWantPalette}}) {
    const QueryOutcome o = RunQueryOn(OneDirectory(e, 100), Wanting(wanted | VLM_FOUND_TIFF_JPEG_OFFSET));
    if (wanted & VLM_FOUND_COLOR_TABLE) {
      // Wanted, the map's offset lies far past the end of the file.
      EXPECT_EQ(o.parm.Status, VLM_STATUS_INVALID_HEADER);
      continue;
    }
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.TiffJpegOffset, 0x12345678u);
    EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), "TIFJ");
  }
  // Tag 513 of an image that is not JPEG-compressed is not reported.
  const QueryOutcome o = RunQueryOn(OneDirectory({Short(262, 1), Long(513, 77)}, 64),
                                    Wanting(VLM_FOUND_TYPE | VLM_FOUND_TIFF_JPEG_OFFSET));
  // The wanted offset is not found, so the result is 0 and the field keeps its zero.
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.parm.TiffJpegOffset, 0u);
}

TEST(TiffProbe, GreyRampsForEveryDepthAndBothPolarities) {
  struct Case {
    uint16_t photometric, bits;
    // Entry j is 255 x j / last, rounded down: with 3 bits, entry 3 is 765 / 7 = 109. Photometric
    // 0 uses last - j instead, which is the same list backwards.
    std::vector<uint8_t> ramp;
  };
  const Case cases[] = {
      {1, 1, {0, 255}},
      {0, 1, {255, 0}},
      {1, 2, {0, 85, 170, 255}},
      {1, 3, {0, 36, 72, 109, 145, 182, 218, 255}},
      {0, 3, {255, 218, 182, 145, 109, 72, 36, 0}},
      {1, 0, {0}},  // one colour: no ramp to divide, the ramp's first value
      {0, 0, {255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "photometric " << c.photometric << ", " << c.bits << " bits");
    const QueryOutcome o =
        RunQueryOn(OneDirectory({Short(258, c.bits), Short(262, c.photometric)}, 64), Wanting(kWantPalette));
    EXPECT_EQ(o.result, 1);
    // A depth of 0 gives one colour, so last would be 0 and the division above cannot be used;
    // these two cases check that single entry.
    EXPECT_EQ(o.parm.Head.biClrUsed, c.ramp.size());
    for (size_t j = 0; j < c.ramp.size(); ++j) EXPECT_EQ(Grey(o.parm.ColorTable[j]), c.ramp[j] * 0x010101u) << j;
    // The entry after the ramp must still be zero, so a fill that runs one step too far is caught.
    EXPECT_EQ(Grey(o.parm.ColorTable[c.ramp.size()]), 0u);
  }
  // 4 and 8 bits: steps of 17 and of 1.
  for (uint16_t bits : {4, 8}) {
    const QueryOutcome o = RunQueryOn(OneDirectory({Short(258, bits), Short(262, 0)}, 64), Wanting(kWantPalette));
    const uint32_t last = (1u << bits) - 1;
    // For 4 bits last is 15, so the entries fall from 255 by 17 each; for 8 bits last is 255 and
    // they fall by 1.
    for (uint32_t j = 0; j <= last; ++j) EXPECT_EQ(o.parm.ColorTable[j].rgbRed, 255 * (last - j) / last) << j;
  }
}

TEST(TiffProbe, ColorMapFillsAtMostTheTable) {
  for (uint32_t perChannel : {16u, 300u, 65536u}) {
    SCOPED_TRACE(testing::Message() << perChannel << " entries");
    // Red j, green j + 1, blue j + 2, in the high byte of each value.
    std::vector<uint16_t> map(3 * perChannel);
    // A TIFF colour map holds all reds, then all greens, then all blues. With 300 per channel,
    // green 10 is element 310 and holds 0x0B7F; the table must get 11. The low byte 0x7F is there
    // to show up if the wrong half is taken.
    for (uint32_t j = 0; j < perChannel; ++j)
      for (uint32_t channel = 0; channel < 3; ++channel)
        map[channel * perChannel + j] = static_cast<uint16_t>(((j + channel) & 0xFF) << 8 | 0x7F);
    const uint16_t bits = perChannel == 16 ? 4 : 16;
    TiffBuilder b(true);
    // Three entries at 8 end at 50, so the map at 64 is clear of the directory. Big-endian order
    // makes the high byte of each value come first.
    b.Header(8).Directory(8, {Short(258, bits), Short(262, 3), At(320, kShort, 3 * perChannel, 64)}, 0).Words(64, map);
    const QueryOutcome o = RunQueryOn(b.bytes(), Wanting(kWantPalette));
    EXPECT_EQ(o.result, 1);
    // Larger maps are read only as far as the table reaches; the channels must still be found
    // perChannel apart, not at the shortened length.
    const uint32_t filled = std::min<uint32_t>(perChannel, VLM_COLOR_TABLE_ENTRIES);
    for (uint32_t j = 0; j < filled; ++j) {
      const VlmRgbQuad& q = o.parm.ColorTable[j];
      ASSERT_EQ(q.rgbRed, j & 0xFF) << j;
      ASSERT_EQ(q.rgbGreen, (j + 1) & 0xFF) << j;
      ASSERT_EQ(q.rgbBlue, (j + 2) & 0xFF) << j;
      ASSERT_EQ(q.rgbReserved, 0) << j;
    }
    // When the table is full there is no entry after it to look at, and the index would lie
    // outside the array.
    if (filled < VLM_COLOR_TABLE_ENTRIES) {
      EXPECT_EQ(Grey(o.parm.ColorTable[filled]), 0u);
    }
    EXPECT_EQ(o.parm.ExtVersion, 0u);  // the field after the table
    EXPECT_EQ(o.parm.Head.biClrUsed, bits <= 8 ? 16u : 0u);
  }
}

TEST(TiffProbe, ResolutionsInPixelsPerMetre) {
  struct Case {
    const char* what;
    uint16_t unit;
    uint32_t numerator, denominator;
    bool found;
    // Inches use the factor 39.37 and the result is rounded down: 72 x 39.37 = 2834.64 gives 2834.
    // Centimetres use 100. 0xFFFFFFFF / 1000 per inch gives 169092862, which needs a product wider
    // than 32 bits; a result above INT32_MAX is held at that limit.
    int32_t perMetre;
  };
  const Case cases[] = {
      {"300 per inch", 2, 300, 1, true, 11811},
      {"72 per inch as 720/10", 2, 720, 10, true, 2834},
      {"118 per centimetre", 3, 118, 1, true, 11800},
      {"a product past 32 bits", 2, 0xFFFFFFFF, 1000, true, 169092862},
      {"past what the field holds", 3, 0xFFFFFFFF, 1, true, INT32_MAX},
      {"a zero denominator", 2, 300, 0, false, 0},
      {"no absolute unit", 1, 300, 1, false, 0},
      {"no unit tag", 0, 300, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> e = {At(282, kRational, 1, 100), At(283, kRational, 1, 108)};
    // Unit 0 in the table means that the tag is left out, not that it is stored with the value 0.
    if (c.unit != 0) e.push_back(Short(296, c.unit));
    TiffBuilder b;
    // Two rationals of 8 bytes each, X at 100 and Y at 108, as the entries say. Y has half the
    // numerator, so it is a different value from X.
    b.Header(8).Directory(8, e, 0).Dwords(100, {c.numerator, c.denominator, c.numerator / 2, c.denominator});
    const QueryOutcome o = RunQueryOn(b.bytes(), Wanting(VLM_FOUND_TYPE | VLM_FOUND_X_RESOLUTION));
    EXPECT_EQ(o.result, c.found ? 1 : 0);
    EXPECT_EQ(o.parm.Status, 0);
    EXPECT_EQ(o.parm.Head.biXPelsPerMeter, c.perMetre);
    // Only X is asked for, yet Y must be reported with it: the two are read as a pair.
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_Y_RESOLUTION) != 0, c.found);
  }
  // Only one of the two: neither is read.
  TiffBuilder b;
  b.Header(8).Directory(8, {At(282, kRational, 1, 100), Short(296, 2)}, 0).Dwords(100, {300, 1});
  EXPECT_EQ(RunQueryOn(b.bytes(), Wanting(VLM_FOUND_TYPE | VLM_FOUND_X_RESOLUTION)).parm.Head.biXPelsPerMeter, 0);
}

// A value stored past the data may come with more of it; past the end of a
// whole file it is damage.
TEST(TiffProbe, OffsetsOutsideTheDataNeedMoreDataOrAreDamage) {
  // The data is 120 bytes long. The offsets run from just past it, over both sides of the signed
  // 32-bit limit, to near 2^32, where signed or wrapping arithmetic could make them look as if
  // they were inside.
  for (uint32_t offset : {200u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(offset);
    // Only the type is wanted, but the values are still read, so a bad offset fails the query. The
    // code shows how far it got: TIFC when the samples are missing, the general one when there is
    // no photometric tag.
    ExpectOutcomes(
        {
            {"BitsPerSample", OneDirectory({At(258, kShort, 3, offset), Short(262, 2)}, 120), VLM_STATUS_TRUNCATED,
             "TIFC"},
            {"XResolution",
             OneDirectory({At(282, kRational, 1, offset), At(283, kRational, 1, 100), Short(296, 2)}, 120),
             VLM_STATUS_TRUNCATED, "TIFu"},
        },
        Wanting(VLM_FOUND_TYPE));
  }
}

// --- Repair mode -------------------------------------------------------------------

// The stored offsets of both directories are 1000 too large, as in a file cut
// out of a longer stream; the anchor (BitsPerSample) shows the shift.
std::vector<uint8_t> DisplacedTwoPages() {
  constexpr uint32_t kShift = 1000;
  TiffBuilder b;
  // Directory at 8, eight entries: its end is 8 + 2 + 96 + 4 = 110, where its values follow.
  b.Header(8).Directory(8,
                        {Short(256, 4), Short(257, 3), At(258, kShort, 3, 110 + kShift), Short(262, 2), Short(277, 3),
                         At(282, kRational, 1, 116 + kShift), At(283, kRational, 1, 116 + kShift), Short(296, 2)},
                        200 + kShift);
  // The real values, 1000 below where the entries claim. Both resolution entries share the
  // rational at 116.
  b.Words(110, {8, 8, 8}).Dwords(116, {300, 1});
  // Directory at 200, five entries: end 266.
  b.Directory(200, {Short(256, 7), Short(257, 5), At(258, kShort, 4, 266 + kShift), Short(262, 5), Short(277, 4)}, 0);
  b.Words(266, {8, 8, 8, 8}).PadTo(280);
  // The shift can be read from the anchor: the entry says 1110 and the directory ends at 110.
  // Taking 1000 from the link 1200 leads to the second directory at 200, where 1266 - 266 gives
  // the same shift.
  return b.bytes();
}

TEST(TiffProbe, RepairModeRecomputesDisplacedOffsets) {
  const std::vector<uint8_t> bytes = DisplacedTwoPages();
  QueryRequest r = Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT | VLM_FOUND_BIT_COUNT);
  r.queryFlags = VLM_QUERY_TIFF_REPAIR_OFFSETS;
  for (uint32_t image : {1u, 2u}) {
    SCOPED_TRACE(image);
    r.imageNumber = image;
    const QueryOutcome o = RunQueryOn(bytes, r);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.parm.ImageCount, 2);
    // Three samples of 8 bits on the first page and four on the second. These depths come out only
    // if the shifted sample values are read in both directories.
    EXPECT_EQ(o.parm.Head.biBitCount, image == 1 ? 24 : 32);
    EXPECT_EQ(o.parm.Head.biXPelsPerMeter, image == 1 ? 11811 : 0);
    EXPECT_EQ(o.parm.TiffIfdOffset, image == 1 ? 8u : 200u);
    ExpectCleanSweepsOf(bytes, r);
  }
  // Without repair the stored offsets lie past the end of the file.
  r.queryFlags = 0;
  r.imageNumber = 1;
  // The same wrong offsets are damage in a whole file, but in partial data they may be reached
  // once more arrives.
  EXPECT_EQ(RunQueryOn(bytes, r).parm.Status, VLM_STATUS_INVALID_HEADER);
  EXPECT_EQ(RunQueryOn(bytes, r.Partial()).parm.Status, VLM_STATUS_TRUNCATED);
}

TEST(TiffProbe, RepairAnchorIsTheFirstCountedEntryWithAnOutOfLineValue) {
  // Seven entries at 8 end at 8 + 2 + 84 + 4 = 98. An ASCII value is an anchor
  // whatever its count, but not with a count of 0; so the anchor is tag 271,
  // whose value places the directory's end at 1098: a shift of 1000, which
  // finds BitsPerSample at 106. Taking BitsPerSample itself as the anchor
  // would look at 98 instead.
  TiffBuilder b;
  b.Header(8).Directory(8,
                        {{270, kAscii, 0, 0xFFFFFFFF},
                         {271, kAscii, 2, 1098},
                         Short(256, 4),
                         Short(257, 3),
                         At(258, kShort, 3, 1106),
                         Short(262, 2),
                         Short(277, 3)},
                        0);
  // The words at 98 are a decoy: with the wrong anchor the samples would be 1 bit each and the
  // depth 3. With the right shift 1106 - 1000 = 106 is read, and three times 8 gives 24.
  b.Words(98, {1, 1, 1, 0}).Words(106, {8, 8, 8});
  QueryRequest r = Wanting(VLM_FOUND_TYPE | VLM_FOUND_BIT_COUNT);
  r.queryFlags = VLM_QUERY_TIFF_REPAIR_OFFSETS;
  const QueryOutcome o = RunQueryOn(b.bytes(), r);
  EXPECT_EQ(o.result, 1);
  // 24 proves the whole chain of steps: the entry with count 0 was passed over, tag 271 was taken
  // and its shift was applied to another entry.
  EXPECT_EQ(o.parm.Head.biBitCount, 24);
}

TEST(TiffProbe, RepairModeFollowsASingleStripWhenNothingIsDisplaced) {
  // The next offset of the first directory is wrong, but its single strip ends where the second begins.
  TiffBuilder b;
  // The strip starts at 100 and is 40 bytes long, so it ends at 140, where the second directory is
  // written. No entry here has a value outside the directory, so there is no anchor and the strip
  // decides.
  b.Header(8).Directory(8, {Short(262, 1), Long(273, 100), Short(279, 40)}, 0xDEAD);
  b.Directory(140, {Short(262, 2), Short(258, 8)}, 0).PadTo(180);
  QueryRequest r = Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT);
  r.queryFlags = VLM_QUERY_TIFF_REPAIR_OFFSETS;
  r.imageNumber = 2;
  const QueryOutcome o = RunQueryOn(b.bytes(), r);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.TiffIfdOffset, 140u);
  EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), "TIFC");

  // Several strips cannot be followed: refused in any directory walked.
  TiffBuilder several;
  several.Header(8).Directory(8, {Short(262, 1), At(273, kLong, 2, 100), At(279, kLong, 2, 108)}, 0).PadTo(120);
  // Image 2 is still asked for, so the refusal comes while walking past the first directory and
  // not while describing the wanted one.
  const QueryOutcome refused = RunQueryOn(several.bytes(), r);
  EXPECT_EQ(refused.parm.Status, VLM_STATUS_INVALID_HEADER);
  // The directory is counted before its strips are examined, so the refused one is included.
  EXPECT_EQ(refused.parm.ImageCount, 1);
  // Outside repair mode strips are not looked at.
  r.queryFlags = 0;
  r.imageNumber = 1;
  EXPECT_EQ(RunQueryOn(several.bytes(), r).result, 1);
}

TEST(TiffProbe, RepairModeLoopsAreBoundedToo) {
  TiffBuilder b;
  // The strip has length 0 and gives no place to go on from, so the stored link is kept and leads
  // back to 8. In 240 bytes the bound is 240 / 6 = 40.
  b.Header(8).Directory(8, {Short(262, 1), Long(273, 100), Short(279, 0)}, 8).PadTo(240);
  QueryRequest r = Wanting(VLM_FOUND_TYPE);
  r.queryFlags = VLM_QUERY_TIFF_REPAIR_OFFSETS;
  // The last visit the bound allows: image 40 is still found, and the count is -1 because the walk
  // was stopped there.
  r.imageNumber = 40;
  const QueryOutcome o = RunQueryOn(b.bytes(), r);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.TiffIfdOffset, 8u);
  EXPECT_EQ(o.parm.ImageCount, -1);
}

TEST(TiffProbe, QueryAllocatesNothing) {
  const std::vector<uint8_t> files[] = {Fixture("tiff/palette8_msb.tif"), Fixture("tiff/multipage_3.tif"),
                                        DisplacedTwoPages()};
  // Created after the files are loaded and built, so that their vectors are not counted. From here
  // on the test itself must not allocate either, which is why the loop takes the files by
  // reference.
  AllocationWatch watch;
  for (const std::vector<uint8_t>& bytes : files) {
    QueryRequest r = Wanting(kWantAll | VLM_FOUND_COLOR_TABLE);
    // Repair mode is on for all three, so its extra reads are covered along with palettes,
    // resolutions and the count. The outcomes are not looked at; other tests check them.
    r.queryFlags = VLM_QUERY_TIFF_REPAIR_OFFSETS;
    RunQueryOn(bytes, r);
  }
  EXPECT_EQ(watch.count(), 0);
}
