// Wireless bitmap, type 0. There is no magic number, so the header is accepted
// only as a whole: type and fixed-header bytes 0, then a positive width and
// height. Until then every rejection and shortage lets the chain go on.
//
// Four zero-led bytes are common in other data (every file that opens with a
// small big-endian length, an ICC colour profile for one), so once the caller
// says the queue holds the whole input, the rows must fill it exactly: the
// writers in use (ImageMagick, netpbm's pbmtowbmp) end the file on the last
// row's byte, and data that ends earlier or runs on is something else.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

// A variable-length integer, most significant 7-bit group first; higher bits
// fall off a 32-bit value.
uint32_t ReadWbmpInt(ProbeCursor* cursor) {
  uint32_t value = 0;
  uint8_t byte;
  do {
    byte = ReadByte(cursor);
    value = value << 7 | (byte & 0x7F);
  } while (byte & 0x80);
  return value;
}

// True when exactly `bytes` bytes are left from the cursor to the end of the
// data. A shortage abandons the probe, which has not identified anything yet.
bool RasterFillsTheRest(ProbeCursor* cursor, uint64_t bytes) {
  if (bytes > UINT32_MAX) return false;
  SkipBytes(cursor, static_cast<uint32_t>(bytes));
  return AtEndOfData(cursor);
}

}  // namespace

int ProbeWbmp(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadByte(cursor) != 0 || ReadByte(cursor) != 0) return 0;
  const int32_t width = static_cast<int32_t>(ReadWbmpInt(cursor));
  const int32_t height = static_cast<int32_t>(ReadWbmpInt(cursor));
  if (width <= 0 || height <= 0) return 0;
  const uint64_t rasterBytes = (uint64_t{static_cast<uint32_t>(width)} + 7) / 8 * static_cast<uint32_t>(height);
  if (InputComplete(parm) && !RasterFillsTheRest(cursor, rasterBytes)) return 0;

  VlmBitmapInfoHeader& head = parm->Head;
  head.biWidth = width;
  head.biHeight = -height;
  head.biPlanes = 1;
  head.biBitCount = 1;
  head.biSizeImage = ImageSizeField(rasterBytes);
  head.biXPelsPerMeter = 0;
  head.biYPelsPerMeter = 0;
  head.biClrUsed = 2;
  head.biClrImportant = 2;
  parm->ImageCount = 1;
  IdentifyImage(parm, VLM_TYPE_WBMP);
  parm->QueryFound |= kFoundPlainHeader;
  if (IsWanted(parm, VLM_FOUND_COLOR_TABLE)) {
    GreyRamp(parm->ColorTable, 2, false);
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
  }
  return 1;
}

}  // namespace query
