// PhotoCD image packs: 32 bytes of 0xFF, then "PCD_IPI" at file offset 2048.
// No image header is filled; on request a fixed selection of the image pack
// information goes into the caller's 142-byte PcdInfo record.
#include <cstring>

#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint32_t kPcdInfoSize = 142;
constexpr uint8_t kSignature[7] = {'P', 'C', 'D', '_', 'I', 'P', 'I'};

// Stores a value in the record in the machine's (little-endian) order.
template <typename T>
void Put(uint8_t* record, uint32_t offset, T value) {
  memcpy(record + offset, &value, sizeof value);
}

void FillPcdInfo(ParmBlock* parm, ProbeCursor* cursor) {
  uint8_t* const record = parm->PcdInfo;
  parm->QueryFound |= VLM_FOUND_PCD_INFO;
  parm->RawLayout.Layout0 = 0;
  parm->RawLayout.Layout2 = 0;
  parm->RawLayout.RowOrder = 0;
  parm->RawLayout.Extra = 0;
  memset(record, 0, kPcdInfoSize);
  Put<uint16_t>(record, 0, ReadWordBE(cursor));  // file offset 2055
  SkipBytes(cursor, 4);                          // two 16-bit values, passed over
  Put<uint32_t>(record, 2, ReadDwordBE(cursor));
  Put<uint32_t>(record, 6, ReadDwordBE(cursor));
  record[10] = ReadByte(cursor);
  ReadBytes(cursor, record + 14, 20);  // file offsets 2070 to 2089
  ReadBytes(cursor, record + 46, 20);  // 2090 to 2109
  ReadBytes(cursor, record + 78, 16);  // 2110 to 2125
  SkipBytes(cursor, 253);
  record[11] = ReadByte(cursor);        // 2379
  ReadBytes(cursor, record + 110, 32);  // 2380 to 2411
}

}  // namespace

int ProbePcd(ParmBlock* parm, ProbeCursor* cursor) {
  // One read of the fill: other data that opens with 0xFF passes through here.
  uint8_t fill[32];
  ReadBytes(cursor, fill, sizeof fill);
  for (uint8_t byte : fill) {
    if (byte != 0xFF) return 0;
  }
  SkipBytes(cursor, 2048 - sizeof fill);
  for (uint8_t expected : kSignature) {
    if (ReadByte(cursor) != expected) return 0;
  }
  IdentifyImage(parm, VLM_TYPE_PCD);
  ReportSingleImage(parm);
  if (IsWanted(parm, VLM_FOUND_PCD_INFO) && parm->PcdInfo != nullptr) FillPcdInfo(parm, cursor);
  return 1;
}

}  // namespace query
