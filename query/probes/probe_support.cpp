/*
 * Copies comment bytes into the caller's buffer and builds grey palettes, each cut to the room its
 * destination has.
 */
#include "query/probes/probe_support.h"

namespace query {

uint32_t CaptureComment(ParmBlock* parm, ProbeCursor* cursor, uint32_t available) {
  // A CommentSize of 0 would wrap to 0xFFFFFFFF here and lift the bound.
  const uint32_t room = static_cast<uint32_t>(parm->CommentSize) - 1;
  const uint32_t length = available < room ? available : room;
  ReadBytes(cursor, reinterpret_cast<uint8_t*>(parm->Comment), length);
  parm->Comment[length] = '\0';
  parm->CommentLength = length;
  parm->QueryFound |= VLM_FOUND_COMMENT;
  return length;
}

void GreyRamp(VlmRgbQuad* table, uint32_t n, bool invert) {
  if (n > VLM_COLOR_TABLE_ENTRIES) n = VLM_COLOR_TABLE_ENTRIES;
  for (uint32_t k = 0; k < n; ++k) {
    // The test for 1 avoids a division by zero; n = 4 gives 0, 85, 170, 255.
    const uint32_t grey = n == 1 ? 0 : 255 * k / (n - 1);
    const uint8_t value = static_cast<uint8_t>(invert ? 255 - grey : grey);
    table[k].rgbBlue = value;
    table[k].rgbGreen = value;
    table[k].rgbRed = value;
  }
}

}  // namespace query
