// The JBIG2 probe through the real query: the fixture files, then files laid
// out by a small builder for page selection, striped pages, regions of
// unknown length, the segment header forms and the ways a file fails, in both
// organisations where the behaviour is shared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIdentified = VLM_FOUND_SIZE | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT | VLM_FOUND_TYPE |
                                 VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;                // 0x639
constexpr uint32_t kPageFound = VLM_FOUND_WIDTH | VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;  // 0x182
// Kept apart because a page can be described without them: a striped page with no stripe has no
// height, and a height can be known while the image size does not fit 32 bits.
constexpr uint32_t kHeightFound = VLM_FOUND_HEIGHT | VLM_FOUND_SIZE_IMAGE;                          // 0x44
constexpr uint32_t kDescribed = kIdentified | kPageFound | kHeightFound | VLM_FOUND_IMAGE_COUNT;    // 0x27FF
constexpr int32_t kStatusLengthNotGiven = -2700;

constexpr uint8_t kPageInformation = 48, kEndOfPage = 49, kEndOfStripe = 50, kEndOfFile = 51;
constexpr uint8_t kSymbolDictionary = 0, kImmediateGenericRegion = 38;
// The format's own value for an unknown page height and an unknown data length. The builder uses
// it also for a segment number not set, so that number itself cannot be written.
constexpr uint32_t kNotStated = 0xFFFFFFFF;

const QueryRequest kDescribe = Wanting(kDescribed);

// Big-endian, as the format stores its numbers: 0x01020304 becomes 01 02 03 04.
void AppendDword(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void AppendWord(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }

struct Segment {
  uint8_t type;
  uint32_t page;
  Bytes data;
  // This mark is replaced by data.size(), while kNotStated itself goes into the file as an unknown
  // length. Any other value is written as it stands, even when it disagrees with the data.
  uint32_t dataLength = kNotStated - 1;  // kNotStated - 1: the data's size
  // A count only; SegmentHeader makes up the numbers 0, 1, 2 and so on for the list.
  uint32_t referred = 0;                 // referred-to segments
  bool longPage = false;                 // 4-byte page association
  uint32_t number = kNotStated;          // kNotStated: the segment's place
};

// Nineteen bytes of data: four dwords, the flags byte and the striping word. In the striping word
// bit 15 says the page is striped and the lower 15 bits hold the largest stripe size.
Segment PageInfo(uint32_t page, uint32_t width, uint32_t height, uint32_t xRes = 0, uint32_t yRes = 0,
                 uint16_t striping = 0) {
  Bytes data;
  for (uint32_t v : {width, height, xRes, yRes}) AppendDword(data, v);
  data.push_back(0);  // page flags
  AppendWord(data, striping);
  return {kPageInformation, page, data};
}

// Rows count from 0, so a last row of 127 means that 128 rows are complete.
Segment EndOfStripe(uint32_t page, uint32_t lastRow) {
  Bytes data;
  AppendDword(data, lastRow);
  return {kEndOfStripe, page, data};
}

Segment EndOfPage(uint32_t page) { return {kEndOfPage, page, {}}; }
Segment EndOfFile() { return {kEndOfFile, 0, {}}; }
// Region data the probe never reads; its bytes name its length.
Segment Region(uint32_t page, uint32_t bytes) {
  return {kImmediateGenericRegion, page, Bytes(bytes, static_cast<uint8_t>(bytes))};
}

Bytes SegmentHeader(const Segment& s, uint32_t place) {
  Bytes out;
  const uint32_t number = s.number == kNotStated ? place : s.number;
  AppendDword(out, number);
  out.push_back(static_cast<uint8_t>(s.type | (s.longPage ? 0x40 : 0)));
  // The short form holds the count in the top three bits of one byte, so 3 gives 0x60. The long
  // form is a dword with those three bits set, 0xE0000005 for 5, followed by one retention bit for
  // each referred-to segment and one for the segment itself: 5 and 7 take 1 byte, 8 takes 2.
  if (s.referred <= 4) {
    out.push_back(static_cast<uint8_t>(s.referred << 5));
  } else {
    AppendDword(out, 0xE0000000u | s.referred);
    out.insert(out.end(), (s.referred + 8) / 8, 0);  // retention flags
  }
  // The size of each listed number depends on this segment's own number, not on the numbers
  // listed: 256 still gives 1 byte, 257 gives 2, 65536 still 2 and 65537 gives 4.
  const uint32_t width = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  for (uint32_t i = 0; i < s.referred; ++i) {
    for (uint32_t b = width; b-- > 0;) out.push_back(static_cast<uint8_t>(i >> (8 * b)));
  }
  if (s.longPage) {
    AppendDword(out, s.page);
  } else {
    out.push_back(static_cast<uint8_t>(s.page));
  }
  AppendDword(out, s.dataLength == kNotStated - 1 ? static_cast<uint32_t>(s.data.size()) : s.dataLength);
  return out;
}

// A whole file: the ID string, the flags and the page count (0 leaves it
// unstated), then the segments in the organisation's order.
Bytes Jbig2File(bool sequential, uint32_t pages, const std::vector<Segment>& segments) {
  Bytes out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  // Bit 0 marks the sequential organisation and bit 1 an unknown page count; with bit 1 set the
  // count field is absent, not zero.
  out.push_back(static_cast<uint8_t>((sequential ? 0x01 : 0x00) | (pages == 0 ? 0x02 : 0x00)));
  if (pages != 0) AppendDword(out, pages);
  Bytes data;
  for (uint32_t i = 0; i < segments.size(); ++i) {
    const Bytes header = SegmentHeader(segments[i], i);
    out.insert(out.end(), header.begin(), header.end());
    // Sequential files have each segment's data right after its header. Random-access files have
    // all the headers first, and the data gathered here follows in the same order, so a reader
    // finds a segment's data by adding up the lengths before it.
    Bytes& to = sequential ? out : data;
    to.insert(to.end(), segments[i].data.begin(), segments[i].data.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

const char* Organisation(bool sequential) { return sequential ? "sequential" : "random access"; }

}  // namespace

TEST(Jbig2Probe, DescribesFixtures) {
  struct Case {
    const char* file;
    uint32_t imageNumber;
    int32_t width, height, resolution;
    uint32_t sizeImage, page, pages;
  };
  // Sizes come from rows padded to 4 bytes: 37 pixels take 5 bytes, padded to 8, so 8 rows make
  // 64; 16 pixels take 2, padded to 4, so 256 rows make 1024.
  const Case cases[] = {
      {"sequential_two_pages.jb2", 0, 10, 20, 3937, 80, 1, 2},  // 2-byte rows padded to 4
      {"sequential_two_pages.jb2", 2, 37, 8, 11811, 64, 2, 2},
      {"random_access_striped.jb2", 1, 16, 256, 2835, 1024, 1, 1},
      {"sequential_unknown_length_mmr.jb2", 1, 16, 64, 0, 256, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.imageNumber));
    const Bytes bytes = Fixture(std::string("jbig2/") + c.file);
    AllocationWatch watch;
    const QueryOutcome o = RunQueryOn(bytes, kDescribe.WithImage(c.imageNumber));
    EXPECT_EQ(watch.count(), 0);
    const ParmBlock& p = o.parm;
    const VlmBitmapInfoHeader& h = p.Head;
    ASSERT_EQ(o.result, 1) << "Status " << p.Status;
    EXPECT_EQ(p.QueryFound, kDescribed);
    EXPECT_EQ(TypeCodeText(h.biCompression), "JB2 ");
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biClrUsed, 2u);
    EXPECT_EQ(h.biClrImportant, 2u);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, -c.height);
    EXPECT_EQ(h.biXPelsPerMeter, c.resolution);
    EXPECT_EQ(h.biYPelsPerMeter, c.resolution);
    EXPECT_EQ(h.biSizeImage, c.sizeImage);
    EXPECT_EQ(p.Jbig2Page, c.page);
    // ImageNumber is written back with the place of the page described, so asking for 0 leaves 1
    // there.
    EXPECT_EQ(p.ImageNumber, c.page);
    EXPECT_EQ(p.Jbig2PageCount, c.pages);
    EXPECT_EQ(p.ImageCount, static_cast<int32_t>(c.pages));
    ExpectCleanSweeps(bytes, kDescribe.WithImage(c.imageNumber));
  }
}

TEST(Jbig2Probe, PaletteOnlyWhenWanted) {
  const Bytes bytes = Fixture("jbig2/sequential_two_pages.jb2");
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "palette wanted" : "palette not wanted");
    ParmBlock parm = ZeroParm();
    TestQueue queue(bytes);
    queue.AttachTo(&parm);
    parm.QueryWanted = kDescribed | (wanted ? VLM_FOUND_COLOR_TABLE : 0);
    memset(parm.ColorTable, 0xA5, sizeof parm.ColorTable);
    EXPECT_EQ(VelmoraQuery(&parm), 1);
    EXPECT_EQ(parm.QueryFound, parm.QueryWanted);
    const VlmRgbQuad& black = parm.ColorTable[0];
    const VlmRgbQuad& white = parm.ColorTable[1];
    // With the palette wanted, entry 0 is black and entry 1 white. Otherwise both must keep the
    // filler, as must rgbReserved and entry 2 in both runs.
    const uint8_t b = wanted ? 0 : 0xA5, w = wanted ? 255 : 0xA5;
    EXPECT_EQ(black.rgbBlue, b);
    EXPECT_EQ(black.rgbGreen, b);
    EXPECT_EQ(black.rgbRed, b);
    EXPECT_EQ(white.rgbBlue, w);
    EXPECT_EQ(white.rgbGreen, w);
    EXPECT_EQ(white.rgbRed, w);
    EXPECT_EQ(black.rgbReserved, 0xA5);
    EXPECT_EQ(white.rgbReserved, 0xA5);
    EXPECT_EQ(parm.ColorTable[2].rgbRed, 0xA5);
  }
}

// Three pages with associations 4, 7 and 9, each of its own size, with
// segments of other sizes between them: in the random-access organisation a
// wrong count of the data ahead of the selected page reads another page's size.
TEST(Jbig2Probe, SelectsThePageAsked) {
  // Each size and resolution is the page's place times a fixed number, and the y resolution is one
  // higher than the x, so a wrong page or swapped axes show in the values. The associations 4, 7
  // and 9 differ from the places 1, 2 and 3, which keeps the two apart.
  const std::vector<Segment> segments = {
      {kSymbolDictionary, 0, Bytes(50, 0x11)},
      PageInfo(4, 100, 10, 1000, 1001),
      Region(4, 23),
      EndOfPage(4),
      PageInfo(7, 200, 20, 2000, 2001),
      Region(7, 41),
      Region(7, 5),
      EndOfPage(7),
      PageInfo(9, 300, 30, 3000, 3001),
      Region(9, 17),
      EndOfPage(9),
      EndOfFile(),
  };
  struct Case {
    const char* name;
    uint32_t headerPages;  // 0: not stated
    uint32_t imageNumber, queryImageNumber;
    uint32_t selected;  // 1-based place among the three, 0: none
  };
  // A non-zero image number decides, even when the query image number is set too; that one counts
  // only when the image number is 0, and with both 0 the first page is taken.
  const Case cases[] = {
      {"image number 0 and query image number 0: page 1", 3, 0, 0, 1},
      {"image number 0 takes the query image number", 3, 0, 3, 3},
      {"image number before the query image number", 3, 2, 3, 2},
      {"header count above the pages found", 5, 2, 0, 2},
      {"header count not stated", 0, 3, 0, 3},
      {"beyond the pages found", 3, 4, 0, 0},
  };
  for (const bool sequential : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Organisation(sequential)) + ": " + c.name);
      const Bytes bytes = Jbig2File(sequential, c.headerPages, segments);
      const QueryOutcome o = RunQueryOn(bytes, kDescribe.WithImage(c.imageNumber).WithQueryImage(c.queryImageNumber));
      const ParmBlock& p = o.parm;
      EXPECT_EQ(TypeCodeText(p.Head.biCompression), "JB2 ");
      if (c.selected == 0) {
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(p.Status, VLM_STATUS_NO_SUCH_IMAGE);
        EXPECT_EQ(p.Jbig2Page, 0u);
        EXPECT_EQ(p.Jbig2PageCount, c.headerPages);  // the end-of-file count is never reached
        continue;
      }
      ASSERT_EQ(o.result, 1) << "Status " << p.Status;
      const uint32_t k = c.selected;
      EXPECT_EQ(p.ImageNumber, k);
      const uint32_t associations[] = {4, 7, 9};
      EXPECT_EQ(p.Jbig2Page, associations[k - 1]);
      EXPECT_EQ(p.Head.biWidth, static_cast<int32_t>(100 * k));
      EXPECT_EQ(p.Head.biHeight, -static_cast<int32_t>(10 * k));
      EXPECT_EQ(p.Head.biXPelsPerMeter, static_cast<int32_t>(1000 * k));
      EXPECT_EQ(p.Head.biYPelsPerMeter, static_cast<int32_t>(1000 * k + 1));
      // The pages counted replace the header's figure: 3 here, whether the header said 3, 5 or
      // nothing.
      EXPECT_EQ(p.Jbig2PageCount, 3u);
      EXPECT_EQ(p.ImageCount, 3);
    }
  }
}

// A random-access file selects again a page whose association repeats that
// of the selected page; the 0 that Jbig2Page holds before any selection is
// no association to match. The sequential organisation selects by count only.
TEST(Jbig2Probe, PageInformationOfTheSelectedPageRepeated) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    uint32_t imageNumber;
    uint32_t sequentialNumber, randomNumber;  // ImageNumber after the query
  };
  // Widths equal the place of each page information, so biWidth tells which one was used. In the
  // second case both carry association 3: asked for page 1, the sequential walk stays with the
  // first, while the random-access walk goes on to the second and reports ImageNumber 2.
  const Case cases[] = {
      {"association 0 ahead of the wanted page", {PageInfo(0, 1, 1), PageInfo(3, 2, 2), EndOfFile()}, 2, 2, 2},
      {"selected page's association repeated",
       {PageInfo(3, 1, 1), Region(3, 9), PageInfo(3, 2, 2), EndOfFile()},
       1,
       1,
       2},
  };
  for (const Case& c : cases) {
    for (const bool sequential : {true, false}) {
      SCOPED_TRACE(std::string(Organisation(sequential)) + ": " + c.name);
      // The page count is left unstated, so the 2 expected below must come from counting; two page
      // informations with one association count as two pages.
      const QueryOutcome o = RunQueryOn(Jbig2File(sequential, 0, c.segments), kDescribe.WithImage(c.imageNumber));
      ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
      const uint32_t number = sequential ? c.sequentialNumber : c.randomNumber;
      EXPECT_EQ(o.parm.ImageNumber, number);
      EXPECT_EQ(o.parm.Jbig2Page, 3u);
      EXPECT_EQ(o.parm.Head.biWidth, static_cast<int32_t>(number));
      EXPECT_EQ(o.parm.Jbig2PageCount, 2u);
    }
  }
}

TEST(Jbig2Probe, StripedPages) {
  const uint16_t striped = 0x8000 | 128;
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    uint32_t imageNumber;
    int32_t status;
    int32_t height;  // 0: not reported
  };
  // When the height is unknown it is the last row of the selected page's last stripe plus 1: 255
  // gives 256. The largest last row accepted is 0x7FFFFFFE, since one more would give a height
  // past the signed 32-bit range. In the unstriped case 0x7FFF sets every bit of the striping word
  // but bit 15, so a large stripe size alone must not count as striped.
  const Case cases[] = {
      {"height from the last stripe",
       {PageInfo(1, 16, kNotStated, 0, 0, striped), Region(1, 30), EndOfStripe(1, 127), Region(1, 9),
        EndOfStripe(1, 255), EndOfPage(1), EndOfFile()},
       1,
       VLM_STATUS_OK,
       256},
      {"stated height with stripes",
       {PageInfo(1, 16, 300, 0, 0, striped), Region(1, 30), EndOfStripe(1, 127), Region(1, 9), EndOfStripe(1, 299),
        EndOfPage(1), EndOfFile()},
       1,
       VLM_STATUS_OK,
       300},
      // Another page's stripes and the data after the selected page's end
      // are not the selected page's.
      {"second page striped among another page's stripes",
       {PageInfo(1, 8, kNotStated, 0, 0, striped), Region(1, 12), EndOfStripe(1, 99),
        PageInfo(2, 16, kNotStated, 0, 0, striped), Region(2, 7), EndOfStripe(1, 199), EndOfStripe(2, 63), Region(2, 3),
        EndOfStripe(2, 89), EndOfPage(2), Region(1, 11), EndOfStripe(1, 299), EndOfPage(1), EndOfFile()},
       2,
       VLM_STATUS_OK,
       90},
      {"largest height",
       {PageInfo(1, 16, kNotStated, 0, 0, striped), EndOfStripe(1, 0x7FFFFFFE), EndOfPage(1), EndOfFile()},
       1,
       VLM_STATUS_OK,
       0x7FFFFFFF},
      {"stripe ending beyond the largest height",
       {PageInfo(1, 16, kNotStated, 0, 0, striped), EndOfStripe(1, 0x7FFFFFFF), EndOfPage(1), EndOfFile()},
       1,
       VLM_STATUS_INVALID_HEADER,
       0},
      {"height not stated, page not striped",
       {PageInfo(1, 16, kNotStated, 0, 0, 0x7FFF), EndOfStripe(1, 127), EndOfPage(1), EndOfFile()},
       1,
       VLM_STATUS_INVALID_HEADER,
       0},
      // Nothing gives the height; the page is described without it.
      {"striped page without a stripe",
       {PageInfo(1, 16, kNotStated, 0, 0, striped), Region(1, 30), EndOfPage(1), EndOfFile()},
       1,
       VLM_STATUS_OK,
       0},
  };
  for (const bool sequential : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Organisation(sequential)) + ": " + c.name);
      const Bytes bytes = Jbig2File(sequential, 0, c.segments);
      const QueryOutcome o = RunQueryOn(bytes, kDescribe.WithImage(c.imageNumber));
      const ParmBlock& p = o.parm;
      EXPECT_EQ(p.Status, c.status);
      EXPECT_EQ(TypeCodeText(p.Head.biCompression), "JB2 ");
      if (c.status != VLM_STATUS_OK) {
        EXPECT_EQ(o.result, 0);
        continue;
      }
      // Rows of 16 pixels take 4 bytes; the size is reported when it fits 32 bits.
      const uint64_t size = 4 * static_cast<uint64_t>(c.height);
      // A height of 256 gives 1024 bytes. The largest height, 0x7FFFFFFF, gives 0x1FFFFFFFC, past
      // 32 bits, so the size is not found; result is then 0 although Status stays OK. Computing in
      // 64 bits keeps that product from wrapping.
      const bool sizeFits = c.height != 0 && size <= UINT32_MAX;
      EXPECT_EQ(o.result, sizeFits ? 1 : 0);
      EXPECT_EQ(p.Head.biWidth, 16);
      EXPECT_EQ(p.Head.biHeight, -c.height);
      EXPECT_EQ(p.QueryFound & kHeightFound,
                (c.height != 0 ? uint32_t{VLM_FOUND_HEIGHT} : 0u) | (sizeFits ? uint32_t{VLM_FOUND_SIZE_IMAGE} : 0u));
      EXPECT_EQ(p.Head.biSizeImage, sizeFits ? static_cast<uint32_t>(size) : 0u);
      ExpectSameAtEveryWrapPoint(bytes, kDescribe.WithImage(c.imageNumber));
    }
  }
}

// A sequential file's region whose data length is not given is passed over
// to its end sequence and row count; the walk then finds the second page.
TEST(Jbig2Probe, RegionsOfUnknownLength) {
  // Lays out the data as region information, flags, AT pixels, coded bytes and row count. In
  // flags, bit 0 is MMR and the next two bits are the template: 0x02 is template 1 and 0x04
  // template 2. MMR has no AT pixels.
  const auto regionData = [](uint8_t flags, const Bytes& atPixels, const Bytes& coded) {
    Bytes data(17, 0);  // region information
    data.push_back(flags);
    data.insert(data.end(), atPixels.begin(), atPixels.end());
    data.insert(data.end(), coded.begin(), coded.end());
    AppendDword(data, 64);  // row count
    return data;
  };
  struct Case {
    const char* name;
    Bytes data;
  };
  // The coded bytes hold decoys. The MMR data contains 0xFF 0x00 0xAC, and the template 0 data
  // contains 0x00 0x00, which ends only MMR data. In template 2 the bytes are 0xFF 0xFF 0xAC: the
  // second 0xFF starts the ending pair, so a search that skips two bytes after a failed match
  // would miss it.
  const Case cases[] = {
      {"MMR, ended by 0x00 0x00", regionData(0x01, {}, {0xFF, 0x00, 0xAC, 0xFF, 0x00, 0x00})},
      // The AT pixels of template 0 are 8 bytes, of the others 2; an AT byte
      // of 0xFF does not pair with the first coded byte.
      {"template 0, ended by 0xFF 0xAC",
       regionData(0x00, {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFF}, {0xAC, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0xAC})},
      {"template 1", regionData(0x02, {3, 0xFF}, {0xAC, 0x12, 0xFF, 0xAC})},
      {"template 2", regionData(0x04, {2, 0xFF}, {0xFF, 0xFF, 0xAC})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segment unknown = {kImmediateGenericRegion, 1, c.data};
    unknown.dataLength = kNotStated;
    // The wanted page lies behind the region, so stopping short of its end or past it puts the
    // walk out of step with the next header.
    const std::vector<Segment> segments = {PageInfo(1, 8, 1), unknown,      EndOfPage(1), PageInfo(2, 24, 5),
                                           Region(2, 6),      EndOfPage(2), EndOfFile()};
    const Bytes bytes = Jbig2File(true, 2, segments);
    const QueryOutcome o = RunQueryOn(bytes, kDescribe.WithImage(2));
    ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
    EXPECT_EQ(o.parm.Head.biWidth, 24);
    EXPECT_EQ(o.parm.Head.biHeight, -5);
    EXPECT_EQ(o.parm.Jbig2PageCount, 2u);
    ExpectCleanSweeps(bytes, kDescribe.WithImage(2));

    // The random-access organisation cannot place data that follows it.
    const QueryOutcome random = RunQueryOn(Jbig2File(false, 2, segments), kDescribe.WithImage(2));
    EXPECT_EQ(random.result, 0);
    EXPECT_EQ(random.parm.Status, kStatusLengthNotGiven);
    EXPECT_EQ(TypeCodeText(random.parm.Head.biCompression), "JB2 ");
  }
}

// Referred-to segment lists in the short and long forms, with 1-, 2- and
// 4-byte segment numbers, and the 4-byte page association.
TEST(Jbig2Probe, SegmentHeaderForms) {
  struct Case {
    const char* name;
    uint32_t number, referred;
    bool longPage;
  };
  // Counts and numbers sit on both sides of each change of form: 4 and 5 referred-to segments, 7
  // and 8 for a second retention byte, 256 and 257, 65536 and 65537 for wider numbers.
  const Case cases[] = {
      {"4 referred-to, short form", 10, 4, false},
      {"5 referred-to, long form with 1 retention byte", 10, 5, false},
      {"7 referred-to", 10, 7, false},
      {"8 referred-to, 2 retention bytes", 10, 8, false},
      {"number 256, 1-byte numbers", 256, 3, false},
      {"number 257, 2-byte numbers", 257, 3, false},
      {"number 65536, 2-byte numbers", 65536, 6, false},
      {"number 65537, 4-byte numbers", 65537, 6, false},
      {"4-byte page association", 10, 0, true},
  };
  for (const bool sequential : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Organisation(sequential)) + ": " + c.name);
      Segment region = Region(1, 13);
      region.number = c.number;
      region.referred = c.referred;
      region.longPage = c.longPage;
      Segment page = PageInfo(1, 40, 3);
      // The page information and end of page use the same form as the region, while the later
      // Region(1, 4) keeps the 1-byte form, so one file mixes both.
      page.longPage = c.longPage;
      Segment end = EndOfPage(1);
      end.longPage = c.longPage;
      const Bytes bytes = Jbig2File(sequential, 1, {region, page, Region(1, 4), end, EndOfFile()});
      const QueryOutcome o = RunQueryOn(bytes, kDescribe);
      ASSERT_EQ(o.result, 1) << "Status " << o.parm.Status;
      EXPECT_EQ(o.parm.Head.biWidth, 40);
      EXPECT_EQ(o.parm.Head.biHeight, -3);
    }
  }
}

TEST(Jbig2Probe, PageSizes) {
  struct Case {
    uint32_t width, height;
    uint32_t sizeImage;
    bool sizeFound;
  };
  // Each row is padded to 4 bytes: 33 pixels take 5 bytes, padded to 8, so two rows make 16. At 32
  // pixels a row is exactly 4 bytes, which makes 0x3FFFFFFF rows 4 bytes short of 2^32.
  const Case cases[] = {
      {10, 20, 80, true},
      {1, 1, 4, true},
      {33, 2, 16, true},
      {32, 0x3FFFFFFF, 0xFFFFFFFCu, true},  // the largest size that fits 32 bits
      {32, 0x40000000, 0, false},           // 4 GiB: height reported, size not
      {0x7FFFFFFF, 0x7FFFFFFF, 0, false},
  };
  for (const bool sequential : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Organisation(sequential)) + ": " + std::to_string(c.width) + " x " +
                   std::to_string(c.height));
      const QueryOutcome o =
          RunQueryOn(Jbig2File(sequential, 1, {PageInfo(1, c.width, c.height), EndOfPage(1), EndOfFile()}), kDescribe);
      const ParmBlock& p = o.parm;
      EXPECT_EQ(p.Status, VLM_STATUS_OK);
      EXPECT_EQ(o.result, c.sizeFound ? 1 : 0);
      EXPECT_EQ(p.QueryFound, c.sizeFound ? kDescribed : kDescribed & ~uint32_t{VLM_FOUND_SIZE_IMAGE});
      EXPECT_EQ(p.Head.biWidth, static_cast<int32_t>(c.width));
      EXPECT_EQ(p.Head.biHeight, -static_cast<int32_t>(c.height));
      EXPECT_EQ(p.Head.biSizeImage, c.sizeImage);
    }
  }
}

// The three ways a file fails: not JBIG2 (the chain goes on and nothing else
// claims it), identified but cut short, identified and rejected.
TEST(Jbig2Probe, RefusedOrRejected) {
  const Bytes good = Fixture("jbig2/sequential_two_pages.jb2");
  const auto edited = [&good](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const auto cut = [&good](size_t length) { return Bytes(good.begin(), good.begin() + length); };
  // Data lengths that add up past 2^32 - 1: no queue holds the data they
  // announce, whatever their sum modulo 2^32.
  Segment huge = Region(0, 0);
  // Two such lengths make exactly 2^32, which is 0 in 32 bits. A wrapped sum would point at the
  // start of the data part, where the page information really lies as the two segments bring no
  // data, and the query would wrongly succeed.
  huge.dataLength = 0x80000000u;
  const Bytes wrappingSum = Jbig2File(false, 1, {huge, huge, PageInfo(1, 8, 8), EndOfPage(1), EndOfFile()});
  const Bytes randomAccess = Fixture("jbig2/random_access_striped.jb2");

  // Identification turns on the 8 ID bytes: with 7 of them, or one altered, there is no type code,
  // while from 8 on each failure carries JB2. Cutting 11 bytes removes exactly the end-of-file
  // segment, which is a header without data; the 91 belongs to its fixture's own layout and must
  // change with it.
  ExpectOutcomes(
      {
          {"first ID byte", edited(0, 0x96), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"last ID byte", edited(7, 0x0B), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"7 ID bytes", cut(7), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"ID string only", cut(8), VLM_STATUS_TRUNCATED, "JB2 "},
          // A whole file may end without an end-of-file segment.
          {"no end-of-file segment", cut(good.size() - 11), VLM_STATUS_TRUNCATED, "JB2 ", 0, VLM_STATUS_OK, 1},
          {"random access without the data part", Bytes(randomAccess.begin(), randomAccess.begin() + 91),
           VLM_STATUS_TRUNCATED, "JB2 "},
          {"data lengths adding up past 2^32", wrappingSum, VLM_STATUS_TRUNCATED, "JB2 "},
          {"width above 2^31 - 1", Jbig2File(true, 1, {PageInfo(1, 0x80000000u, 8), EndOfPage(1), EndOfFile()}),
           VLM_STATUS_INVALID_HEADER, "JB2 "},
          {"height above 2^31 - 1", Jbig2File(false, 1, {PageInfo(1, 8, 0x80000000u), EndOfPage(1), EndOfFile()}),
           VLM_STATUS_INVALID_HEADER, "JB2 "},
      },
      kDescribe);
}
