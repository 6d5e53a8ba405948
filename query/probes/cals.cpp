// The CALS raster probe: the header is a run of 128-byte text records, each a
// keyword and its value. Record 1 identifies the file; records 7 to 10 give
// the raster type, orientation, size and density. Nothing after record 10 is
// read.
#include <cstring>

#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint32_t kRecordSize = 128;
constexpr uint32_t kUnreadRecords = 5;  // records 2 to 6

// The raster type the query does not describe.
constexpr int32_t kRasterType2 = 2;
constexpr int32_t kStatusRasterType2 = VLM_STATUS_CALS_RASTER_TYPE_2;

constexpr int32_t kDefaultDensity = 300;  // pixels per inch

// Every value sits at a fixed byte of its record.
constexpr uint32_t kTypeAt = 7;
constexpr uint32_t kValueAt = 9;
constexpr uint32_t kLineDirectionAt = 13;
constexpr uint32_t kLineCountAt = 16;

using Record = uint8_t[kRecordSize];

[[noreturn]] void RejectHeader(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }

bool HasKeyword(const Record record, const char* keyword) { return memcmp(record, keyword, strlen(keyword)) == 0; }

void ReadRecord(ProbeCursor* cursor, Record record, const char* keyword) {
  ReadBytes(cursor, record, kRecordSize);
  if (!HasKeyword(record, keyword)) RejectHeader(cursor);
}

// "NONE " or "none " at the value's place: the record gives no value.
bool SaysNone(const Record record) {
  return memcmp(record + kValueAt, "NONE ", 5) == 0 || memcmp(record + kValueAt, "none ", 5) == 0;
}

// Blanks, an optional sign, then decimal digits up to the first other byte,
// all within the record. A number too large for 32 bits reads as the largest
// value (negated after a '-'), so no sum wraps into a small one.
int32_t ParseDecimal(const Record record, uint32_t at) {
  uint32_t i = at;
  while (i < kRecordSize && record[i] == ' ') ++i;
  bool negative = false;
  if (i < kRecordSize && (record[i] == '-' || record[i] == '+')) negative = record[i++] == '-';
  int32_t value = 0;
  for (; i < kRecordSize && record[i] >= '0' && record[i] <= '9'; ++i) {
    const int32_t digit = record[i] - '0';
    value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
  }
  return negative ? -value : value;
}

// The pel path angle gives the code's upper bits, a line progression of 90
// degrees its low bit.
void ReadOrientation(ParmBlock* parm, ProbeCursor* cursor, const Record record) {
  uint32_t code;
  switch (ParseDecimal(record, kValueAt)) {
    case 0: code = 0; break;
    case 90: code = 2; break;
    case 180: code = 4; break;
    case 270: code = 6; break;
    default: RejectHeader(cursor);
  }
  const int32_t lineDirection = ParseDecimal(record, kLineDirectionAt);
  if (lineDirection == 90) {
    code |= 1;
  } else if (lineDirection != 270) {
    RejectHeader(cursor);
  }
  parm->Orientation = code;
}

// A count must be positive: Head carries the width as is and the row order
// in the sign of the height.
int32_t ReadCount(ProbeCursor* cursor, const Record record, uint32_t at) {
  const int32_t count = ParseDecimal(record, at);
  if (count <= 0) RejectHeader(cursor);
  return count;
}

// Pixels per metre, rounded. A density that is missing, not positive, or so
// large that the result would not fit 32 bits counts as the default 300.
int32_t PixelsPerMetre(const Record record) {
  constexpr int32_t kLargestDensity = static_cast<int32_t>((int64_t{INT32_MAX} * 100 - 50) / 3937);
  int32_t density = SaysNone(record) ? 0 : ParseDecimal(record, kValueAt);
  if (density <= 0 || density > kLargestDensity) density = kDefaultDensity;
  return static_cast<int32_t>((int64_t{density} * 3937 + 50) / 100);
}

// The two colours of the bilevel raster: entry 0 nearly black (1, 1, 1),
// entry 1 white, so the table reported as filled holds no leftover entry.
void WriteBilevelColours(ParmBlock* parm) {
  parm->ColorTable[0] = {1, 1, 1, 0};
  parm->ColorTable[1] = {255, 255, 255, 0};
}

}  // namespace

int ProbeCals(ParmBlock* parm, ProbeCursor* cursor) {
  Record record;
  record[0] = ReadByte(cursor);
  if (record[0] != 's') return 0;
  ReadBytes(cursor, record + 1, kRecordSize - 1);
  if (!HasKeyword(record, "srcdocid: ")) return 0;

  VlmBitmapInfoHeader& head = parm->Head;
  parm->QueryFound |= kFoundFixedPalette;
  IdentifyImage(parm, VLM_TYPE_CALS);
  ReportSingleImage(parm);
  head.biSize = sizeof head;
  head.biPlanes = 1;
  head.biBitCount = 1;
  head.biClrUsed = 2;
  head.biClrImportant = 2;
  WriteBilevelColours(parm);

  SkipBytes(cursor, kUnreadRecords * kRecordSize);

  ReadRecord(cursor, record, "rtype: ");
  if (ParseDecimal(record, kTypeAt) == kRasterType2) RejectProbe(cursor, kStatusRasterType2);

  ReadRecord(cursor, record, "rorient: ");
  if (!SaysNone(record)) ReadOrientation(parm, cursor, record);

  ReadRecord(cursor, record, "rpelcnt: ");
  head.biWidth = ReadCount(cursor, record, kValueAt);
  parm->QueryFound |= VLM_FOUND_WIDTH;
  head.biHeight = -ReadCount(cursor, record, kLineCountAt);
  parm->QueryFound |= VLM_FOUND_HEIGHT;

  ReadRecord(cursor, record, "rdensty: ");
  head.biXPelsPerMeter = PixelsPerMetre(record);
  head.biYPelsPerMeter = head.biXPelsPerMeter;
  parm->QueryFound |= VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;
  return 1;
}

}  // namespace query
