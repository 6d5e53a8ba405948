// Portable bitmap, greymap and pixmap (P1 to P6): the text header only. The
// whole header is read before the image counts as identified, so a rejection
// or a shortage anywhere in it lets the chain go on.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

bool IsPnmSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first character that is neither whitespace nor inside a comment; a
// comment runs from '#' up to and including the next LF.
uint8_t PnmSkipSpace(uint8_t current, ProbeCursor* cursor) {
  for (;;) {
    if (current == '#') {
      while (ReadByte(cursor) != '\n') {
      }
      current = ReadByte(cursor);
    } else if (IsPnmSpace(current)) {
      current = ReadByte(cursor);
    } else {
      return current;
    }
  }
}

// A run of decimal digits after optional space; an empty run is 0. The first
// character after the digits is left in *current. A value that does not fit
// in 31 bits rejects the header: no image that large can be described.
uint32_t PnmNumber(uint8_t* current, ProbeCursor* cursor) {
  uint8_t c = PnmSkipSpace(*current, cursor);
  uint32_t value = 0;
  while (c >= '0' && c <= '9') {
    const uint32_t digit = c - '0';
    if (value > (0x7FFFFFFFu - digit) / 10) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
    value = value * 10 + digit;
    c = ReadByte(cursor);
  }
  *current = c;
  return value;
}

struct PnmKind {
  uint32_t Code;
  bool HasMaximum;  // greymaps and pixmaps carry a maximum sample value
  bool Palette;     // bitmaps and greymaps get a grey palette
  bool Bitmap;
};

const PnmKind kKinds[6] = {
    {VLM_TYPE_PBMA, false, true, true},   // P1
    {VLM_TYPE_PGMA, true, true, false},   // P2
    {VLM_TYPE_PPMA, true, false, false},  // P3
    {VLM_TYPE_PBM, false, true, true},    // P4
    {VLM_TYPE_PGM, true, true, false},    // P5
    {VLM_TYPE_PPM, true, false, false},   // P6
};

}  // namespace

int ProbePnm(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadByte(cursor) != 'P') return 0;
  const uint8_t digit = ReadByte(cursor);
  if (digit < '1' || digit > '6') return 0;
  const PnmKind& kind = kKinds[digit - '1'];

  uint8_t current = ReadByte(cursor);
  const uint32_t width = PnmNumber(&current, cursor);
  const uint32_t height = PnmNumber(&current, cursor);
  uint32_t bits = 1;
  if (kind.HasMaximum) {
    bits = SignificantBits(PnmNumber(&current, cursor));
    if (bits > 8) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  }

  VlmBitmapInfoHeader& head = parm->Head;
  uint32_t colours = 0;
  uint64_t imageBytes;
  if (kind.Bitmap) {
    colours = 2;
    imageBytes = (uint64_t{width} * height + 7) >> 3;
  } else if (kind.Palette) {
    colours = 1u << bits;
    imageBytes = uint64_t{width} * height;
  } else {
    bits = 24;
    imageBytes = 3 * uint64_t{width} * height;
  }
  head.biWidth = static_cast<int32_t>(width);
  head.biHeight = -static_cast<int32_t>(height);
  head.biPlanes = 1;
  head.biBitCount = static_cast<uint16_t>(bits);
  head.biSizeImage = ImageSizeField(imageBytes);
  head.biXPelsPerMeter = 0;
  head.biYPelsPerMeter = 0;
  head.biClrUsed = colours;
  head.biClrImportant = colours;
  parm->ImageCount = 1;
  IdentifyImage(parm, kind.Code);
  parm->QueryFound |= kFoundPlainHeader;
  if (kind.Palette && IsWanted(parm, VLM_FOUND_COLOR_TABLE)) {
    GreyRamp(parm->ColorTable, colours, kind.Bitmap);
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
  }
  return 1;
}

}  // namespace query
