// The CALS probe through the real query: encoder-written headers, each value
// record (raster type, orientation, pixel counts, density) changed in place,
// and the three ways a damaged or short header ends (not CALS, cut short,
// rejected).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

// A CALS file holds one image: its count is known once it is identified.
constexpr uint32_t kIdentifiedFound = found::kFixedPalette | VLM_FOUND_IMAGE_COUNT;
// This set is both what RunCals asks for and what a successful run must report, so the equality
// checks on QueryFound catch a missing bit as well as an extra one.
constexpr uint32_t kCalsFound =
    kIdentifiedFound | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;  // 0xA7BF
constexpr int32_t kStatusRasterType2 = -7004;
constexpr size_t kRecordSize = 128;
// Must differ from each orientation the tests expect. 0 would not do, because 000,270 is reported
// as 0 and a zeroed field could not show whether the probe wrote it.
constexpr uint32_t kUntouched = 0xEE;  // Orientation before the query

// Record numbers count from 1, so record 7 starts at byte 6 x 128 = 768 and record 10 ends at byte
// 1280, the shortest length KeywordsAndLength expects to succeed.
enum Record { kTypeRecord = 7, kOrientRecord = 8, kCountRecord = 9, kDensityRecord = 10 };

// Replaces record `number` (counted from 1) by `text`, padded with blanks.
std::vector<uint8_t> WithRecord(std::vector<uint8_t> bytes, int number, const std::string& text) {
  // The number has to be 1 or more: the offset is unsigned, and 0 would wrap round instead of
  // going negative.
  const size_t at = (number - 1) * kRecordSize;
  // ADD_FAILURE marks the test as failed but does not stop it. The caller goes on with the
  // unchanged header, so later mismatches in that test may only follow from this one.
  if (bytes.size() < at + kRecordSize) {
    ADD_FAILURE() << "no record " << number;
    return bytes;
  }
  // Blanking the whole record first keeps the tail of a longer old value from being read as part
  // of the new one. The text itself must fit in 128 bytes, or the copy would run into the next
  // record.
  memset(&bytes[at], ' ', kRecordSize);
  memcpy(&bytes[at], text.data(), text.size());
  return bytes;
}

struct CalsRun {
  int32_t result;
  ParmBlock parm;
};

// The query with Orientation and ColorTable filled beforehand, to see what
// the probe writes.
CalsRun RunCals(const std::vector<uint8_t>& bytes) {
  // The queue ends with this function while the parameter block is returned, so callers look only
  // at plain values in the block.
  CalsRun run{0, ZeroParm()};
  TestQueue queue(bytes);
  queue.AttachTo(&run.parm);
  run.parm.QueryWanted = kCalsFound;
  run.parm.Orientation = kUntouched;
  memset(run.parm.ColorTable, 0xA5, sizeof run.parm.ColorTable);
  run.result = VelmoraQuery(&run.parm);
  return run;
}

// Each call hands out a new vector, so an edit made for one case cannot leak into the next.
std::vector<uint8_t> TopLeft() { return Fixture("cals/topleft_40x20.cal"); }

}  // namespace

TEST(CalsProbe, DescribesEncoderHeaders) {
  const struct {
    const char* file;
    uint32_t orientation;
    // Worked through for 200 per inch: (200 x 3937 + 50) / 100 = 787450 / 100, which integer
    // division makes 7874.
    int32_t pixelsPerMetre;
  } cases[] = {
      {"topleft_40x20.cal", 0, 7874},        // 000,270 at 200 per inch
      {"bottomright_300dpi.cal", 5, 11811},  // 180,090 at 300 per inch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AllocationWatch watch;
    const CalsRun run = RunCals(Fixture(std::string("cals/") + c.file));
    EXPECT_EQ(watch.count(), 0);
    const ParmBlock& p = run.parm;
    // The result and the status are separate answers: the format rules tests expect 0 with an OK
    // status where a wanted field stays unknown.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(p.Status, VLM_STATUS_OK);
    EXPECT_EQ(TypeCodeText(p.Head.biCompression), "CALS");
    EXPECT_EQ(p.QueryFound, kCalsFound);
    EXPECT_EQ(p.Head.biSize, 40u);
    EXPECT_EQ(p.Head.biWidth, 40);
    // A negative height marks rows stored from the top down, as in a Windows bitmap header. It is
    // the same for the bottom-right file, since the turn is reported in Orientation and not by the
    // sign.
    EXPECT_EQ(p.Head.biHeight, -20);
    EXPECT_EQ(p.Head.biPlanes, 1);
    EXPECT_EQ(p.Head.biBitCount, 1);
    EXPECT_EQ(p.Head.biClrUsed, 2u);
    EXPECT_EQ(p.Head.biClrImportant, 2u);
    EXPECT_EQ(p.Head.biSizeImage, 0u);
    EXPECT_EQ(p.Head.biXPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(p.Head.biYPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(p.Orientation, c.orientation);
    // The two colours reported are written whole; the rest of the table stays.
    const VlmRgbQuad dark = {1, 1, 1, 0}, white = {255, 255, 255, 0}, left = {0xA5, 0xA5, 0xA5, 0xA5};
    // All four bytes are compared, so the last one must have been set to 0 over the 0xA5 filling.
    // The dark entry is 1,1,1 and not pure black.
    EXPECT_EQ(memcmp(&p.ColorTable[0], &dark, 4), 0);
    EXPECT_EQ(memcmp(&p.ColorTable[1], &white, 4), 0);
    EXPECT_EQ(memcmp(&p.ColorTable[2], &left, 4), 0);
  }
}

// The third file is one the probe rejects for its line progression, so the sweeps also cover a
// header that ends in an error.
TEST(CalsProbe, EveryFixtureSweepsClean) {
  for (const char* file : {"topleft_40x20.cal", "bottomright_300dpi.cal", "righttop_line180.cal"}) {
    SCOPED_TRACE(file);
    ExpectCleanSweeps(Fixture(std::string("cals/") + file), Wanting(kCalsFound));
  }
}

// The accepted pairs fit one rule: the first angle divided by 90, times 2, plus 1 if the second
// angle is 090. So 270,090 gives 3 x 2 + 1 = 7 and 090,270 gives 2. The second angle may only be
// 090 or 270, and NONE succeeds without writing Orientation.
TEST(CalsProbe, OrientationRecord) {
  const struct {
    const char* value;
    int32_t status;
    uint32_t orientation;
  } cases[] = {
      {"090,270", VLM_STATUS_OK, 2},
      {"000,090", VLM_STATUS_OK, 1},
      {"180,270", VLM_STATUS_OK, 4},
      {"270,090", VLM_STATUS_OK, 7},
      {" 90, 90", VLM_STATUS_OK, 3},
      {"+90,+90", VLM_STATUS_OK, 3},
      {"NONE ", VLM_STATUS_OK, kUntouched},
      {"none ", VLM_STATUS_OK, kUntouched},
      {"045,270", VLM_STATUS_INVALID_HEADER, kUntouched},
      {"-90,270", VLM_STATUS_INVALID_HEADER, kUntouched},
      {"000,000", VLM_STATUS_INVALID_HEADER, kUntouched},
      {"000,180", VLM_STATUS_INVALID_HEADER, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CalsRun run = RunCals(WithRecord(TopLeft(), kOrientRecord, std::string("rorient: ") + c.value));
    EXPECT_EQ(run.result, c.status == VLM_STATUS_OK ? 1 : 0);
    EXPECT_EQ(run.parm.Status, c.status);
    EXPECT_EQ(run.parm.Orientation, c.orientation);
    // Width and height are missing here although record 9 is intact: a bad orientation ends the
    // probe before the pixel counts are reported.
    if (c.status != VLM_STATUS_OK) {
      EXPECT_EQ(run.parm.QueryFound, kIdentifiedFound);
    }
  }
  // An encoder's line progression of 180 degrees is not described.
  const CalsRun encoder = RunCals(Fixture("cals/righttop_line180.cal"));
  EXPECT_EQ(encoder.result, 0);
  EXPECT_EQ(encoder.parm.Status, VLM_STATUS_INVALID_HEADER);
  EXPECT_EQ(TypeCodeText(encoder.parm.Head.biCompression), "CALS");
}

// Width is settled before height, so a bad height still leaves the width found and stored. In the
// oversized case the width takes all 14 digits and is capped, while the height is read from a
// fixed place, 7 characters into the value, where 9999999 remains before the comma; the 5 is not
// reached.
TEST(CalsProbe, PixelCountRecord) {
  const struct {
    const char* value;
    int32_t status;
    uint32_t found;
    int32_t width, height;
  } cases[] = {
      {"001728,002200", VLM_STATUS_OK, kCalsFound, 1728, 2200},
      {" +1728,  +2200", VLM_STATUS_OK, kCalsFound, 1728, 2200},
      // A number past 32 bits reads as the largest value.
      {"99999999999999,5", VLM_STATUS_OK, kCalsFound, 0x7FFFFFFF, 9999999},
      {"000000,002200", VLM_STATUS_INVALID_HEADER, kIdentifiedFound, 0, 0},
      {"-01728,002200", VLM_STATUS_INVALID_HEADER, kIdentifiedFound, 0, 0},
      {"001728,000000", VLM_STATUS_INVALID_HEADER, kIdentifiedFound | VLM_FOUND_WIDTH, 1728, 0},
      {"001728,-02200", VLM_STATUS_INVALID_HEADER, kIdentifiedFound | VLM_FOUND_WIDTH, 1728, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CalsRun run = RunCals(WithRecord(TopLeft(), kCountRecord, std::string("rpelcnt: ") + c.value));
    EXPECT_EQ(run.result, c.status == VLM_STATUS_OK ? 1 : 0);
    EXPECT_EQ(run.parm.Status, c.status);
    EXPECT_EQ(run.parm.QueryFound, c.found);
    EXPECT_EQ(run.parm.Head.biWidth, c.width);
    // The table holds heights as positive numbers. A rejected height is expected as 0, which
    // negating leaves alone.
    EXPECT_EQ(run.parm.Head.biHeight, -c.height);
  }
}

// Pixels per metre are (density x 3937 + 50) / 100; a density that gives no
// usable number counts as 300 per inch.
TEST(CalsProbe, DensityRecord) {
  // The limit in numbers: 54546193 x 3937 + 50 = 214748361891, which gives 2147483618 and still
  // fits. One more per inch would give 2147483658, above 2147483647, so the fallback applies. The
  // product needs more than 32 bits well before the result does.
  const struct {
    const char* value;
    int32_t pixelsPerMetre;
  } cases[] = {
      {"0200", 7874},         {"  +72", 2835},          {"NONE ", 11811},    {"none ", 11811}, {"0000", 11811},
      {"-200", 11811},        {"54546193", 2147483618}, {"54546194", 11811},  // beyond this the result would not fit 32 bits
      {"99999999999", 11811},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CalsRun run = RunCals(WithRecord(TopLeft(), kDensityRecord, std::string("rdensty: ") + c.value));
    // No density value makes the query fail, unlike a bad orientation or pixel count; only a wrong
    // keyword in this record does.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.parm.Head.biXPelsPerMeter, c.pixelsPerMetre);
    EXPECT_EQ(run.parm.Head.biYPelsPerMeter, c.pixelsPerMetre);
  }
}

// The value is compared as a number and not as text, so a blank, a sign or leading zeros do not
// hide a 2. It gets a status of its own, apart from that of a damaged header.
TEST(CalsProbe, RasterTypeRecord) {
  const struct {
    const char* value;
    int32_t status;
  } cases[] = {
      {"1", VLM_STATUS_OK},      {"3", VLM_STATUS_OK},        {"NONE", VLM_STATUS_OK},
      {"2", kStatusRasterType2}, {" +2", kStatusRasterType2}, {"0002", kStatusRasterType2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CalsRun run = RunCals(WithRecord(TopLeft(), kTypeRecord, std::string("rtype: ") + c.value));
    EXPECT_EQ(run.result, c.status == VLM_STATUS_OK ? 1 : 0);
    EXPECT_EQ(run.parm.Status, c.status);
    // The type code is expected in the refused cases too, because identification comes before the
    // raster type is judged.
    EXPECT_EQ(TypeCodeText(run.parm.Head.biCompression), "CALS");
  }
}

TEST(CalsProbe, KeywordsAndLength) {
  const std::vector<uint8_t> original = TopLeft();
  std::vector<uint8_t> otherRecords = original;
  // Five records from byte 128 reach up to byte 768, just short of the raster type record.
  memset(&otherRecords[kRecordSize], 0xFF, 5 * kRecordSize);       // records 2 to 6 are not looked at
  // This writes bytes 1280 to 2047, so the fixture must be at least 2048 bytes long.
  memset(&otherRecords[10 * kRecordSize], 0xFF, 6 * kRecordSize);  // nor is anything after record 10
  // The length must not exceed the fixture's size, as the end iterator is not checked.
  const auto cut = [&original](size_t length) {
    return std::vector<uint8_t>(original.begin(), original.begin() + length);
  };
  // Record 1 alone decides whether the file is CALS, and it must be complete: 127 bytes are not
  // identified, 128 are identified but cut short. After that a wrong keyword in records 7 to 10 is
  // a damaged header. Keywords must match exactly, including case, colon and the blank after it.
  ExpectOutcomes(
      {
          {"records 2 to 6 and 11 on", otherRecords, VLM_STATUS_OK, "CALS", 1},
          {"upper-case first keyword", WithRecord(original, 1, "SRCDOCID: NONE"), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"first keyword without its blank", WithRecord(original, 1, "srcdocid:NONE"), VLM_STATUS_NOT_IDENTIFIED,
           nullptr},
          {"first record cut short", cut(127), VLM_STATUS_NOT_IDENTIFIED, nullptr},
          {"first record alone", cut(128), VLM_STATUS_TRUNCATED, "CALS"},
          {"record 10 cut short", cut(1279), VLM_STATUS_TRUNCATED, "CALS"},
          {"records 1 to 10", cut(1280), VLM_STATUS_OK, "CALS", 1},
          {"raster type keyword", WithRecord(original, kTypeRecord, "rtype:1"), VLM_STATUS_INVALID_HEADER, "CALS"},
          {"orientation keyword", WithRecord(original, kOrientRecord, "Rorient: 000,270"), VLM_STATUS_INVALID_HEADER,
           "CALS"},
          {"pixel count keyword", WithRecord(original, kCountRecord, "rpelcnt 000040,000020"),
           VLM_STATUS_INVALID_HEADER, "CALS"},
          {"density keyword", WithRecord(original, kDensityRecord, "notes: NONE"), VLM_STATUS_INVALID_HEADER, "CALS"},
      },
      Wanting(kCalsFound));
}
