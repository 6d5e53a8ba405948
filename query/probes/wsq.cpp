// WSQ fingerprint images: the start-of-image marker identifies the image as
// 8-bit greyscale; the size comes from the frame header, found by walking
// the marker segments before it.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint16_t kStartOfImage = 0xFFA0;
constexpr uint8_t kStartOfFrame = 0xA2;

// The code byte of the next marker: bytes up to a 0xFF are passed over, and
// so are further 0xFF bytes before the code.
uint8_t NextMarkerCode(ProbeCursor* cursor) {
  while (ReadByte(cursor) != 0xFF) {
  }
  uint8_t code;
  while ((code = ReadByte(cursor)) == 0xFF) {
  }
  return code;
}

}  // namespace

int ProbeWsq(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadWordBE(cursor) != kStartOfImage) return 0;
  VlmBitmapInfoHeader& head = parm->Head;
  head.biSize = 40;
  head.biPlanes = 1;
  head.biBitCount = 8;
  IdentifyImage(parm, VLM_TYPE_WSQ);
  ReportSingleImage(parm);
  for (uint32_t j = 0; j < 256; ++j) {
    parm->ColorTable[j].rgbBlue = static_cast<uint8_t>(j);
    parm->ColorTable[j].rgbGreen = static_cast<uint8_t>(j);
    parm->ColorTable[j].rgbRed = static_cast<uint8_t>(j);
  }
  parm->QueryFound |= kFoundFixedPalette;
  head.biClrUsed = 256;
  head.biClrImportant = 256;

  while (NextMarkerCode(cursor) != kStartOfFrame) {
    const uint16_t length = ReadWordBE(cursor);
    // The length counts its own two bytes; less than that is no segment.
    if (length < 2) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
    SkipBytes(cursor, length - 2u);
  }
  if (ReadWordBE(cursor) < 8) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  SkipBytes(cursor, 2);  // black and white calibration
  const uint16_t lines = ReadWordBE(cursor);
  head.biHeight = -static_cast<int32_t>(lines);
  head.biWidth = ReadWordBE(cursor);
  parm->QueryFound |= VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT;
  return 1;
}

}  // namespace query
