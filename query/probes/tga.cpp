// TGA has no signature: the 18-byte header is accepted only when it is
// consistent (a known image type, a coherent colour-map description), and
// the image counts as identified only after that.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

struct TgaHeader {
  uint8_t IdLength;
  uint8_t ColourMapType;
  uint8_t ImageType;
  uint16_t FirstEntry;
  uint16_t MapLength;
  uint8_t EntryBits;
  uint16_t Width;
  uint16_t Height;
  uint8_t Depth;
  uint8_t Descriptor;
};

constexpr uint8_t kTopRowFirst = 0x20;

// The 18 header bytes in one read: nothing is checked before all are in.
TgaHeader ReadTgaHeader(ProbeCursor* cursor) {
  uint8_t b[18];
  ReadBytes(cursor, b, sizeof b);
  const auto word = [&b](int at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  TgaHeader h;
  h.IdLength = b[0];
  h.ColourMapType = b[1];
  h.ImageType = b[2];
  h.FirstEntry = word(3);
  h.MapLength = word(5);
  h.EntryBits = b[7];
  // 8 to 11: X and Y origin
  h.Width = word(12);
  h.Height = word(14);
  h.Depth = b[16];
  h.Descriptor = b[17];
  return h;
}

bool KnownImageType(uint8_t type) {
  return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}

bool ConsistentColourMap(const TgaHeader& h) {
  if (h.ColourMapType == 0) return h.FirstEntry == 0 && h.MapLength == 0;
  return h.ColourMapType == 1;
}

// Reads min(map length, 272) entries into ColorTable. Entry sizes other than
// 15, 16, 24 and 32 bits have no defined colour layout: the palette is then
// not filled (and not reported), though the image stays identified.
void ReadColourMap(ParmBlock* parm, ProbeCursor* cursor, const TgaHeader& h) {
  const bool wordEntries = h.EntryBits == 15 || h.EntryBits == 16;
  if (!wordEntries && h.EntryBits != 24 && h.EntryBits != 32) return;
  const uint32_t entries = h.MapLength < VLM_COLOR_TABLE_ENTRIES ? h.MapLength : VLM_COLOR_TABLE_ENTRIES;
  for (uint32_t k = 0; k < entries; ++k) {
    VlmRgbQuad& entry = parm->ColorTable[k];
    if (wordEntries) {
      const uint16_t value = ReadWordLE(cursor);
      entry.rgbBlue = static_cast<uint8_t>((value & 0x1F) << 3);
      entry.rgbGreen = static_cast<uint8_t>(((value >> 5) & 0x1F) << 3);
      entry.rgbRed = static_cast<uint8_t>(((value >> 10) & 0x1F) << 3);
    } else {
      entry.rgbBlue = ReadByte(cursor);
      entry.rgbGreen = ReadByte(cursor);
      entry.rgbRed = ReadByte(cursor);
      if (h.EntryBits == 32) SkipBytes(cursor, 1);
    }
    entry.rgbReserved = 0;
  }
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

}  // namespace

int ProbeTga(ParmBlock* parm, ProbeCursor* cursor) {
  const TgaHeader h = ReadTgaHeader(cursor);
  if (!KnownImageType(h.ImageType) || !ConsistentColourMap(h)) return 0;

  const uint32_t entryBytes = (h.EntryBits + 7u) / 8;
  const uint64_t rasterBytes = ((uint64_t{h.Depth} * h.Width + 7) >> 3) * h.Height;
  const uint64_t streamLength = 18u + h.IdLength + uint64_t{h.MapLength} * entryBytes + rasterBytes;

  VlmBitmapInfoHeader& head = parm->Head;
  head.biWidth = h.Width;
  head.biHeight = (h.Descriptor & kTopRowFirst) ? -static_cast<int32_t>(h.Height) : h.Height;
  head.biPlanes = 1;
  head.biBitCount = h.Depth;
  head.biSizeImage = ImageSizeField(rasterBytes);
  parm->StreamLength = ImageSizeField(streamLength);
  parm->ImageCount = 1;
  const char typeDigit = static_cast<char>(h.ImageType < 10 ? '0' + h.ImageType : 'A' + h.ImageType - 10);
  IdentifyImage(parm, VLM_FOURCC('T', 'G', 'A', typeDigit));
  parm->QueryFound |= kFoundPlainHeaderAndStream;
  head.biClrUsed = h.ColourMapType != 0 ? h.MapLength : 0;
  head.biClrImportant = head.biClrUsed;

  uint32_t idRead = 0;
  if (h.IdLength != 0 && CommentCaptureOn(parm)) idRead = CaptureComment(parm, cursor, h.IdLength);
  if (!IsWanted(parm, VLM_FOUND_COLOR_TABLE)) return 1;

  if (h.ColourMapType != 0 && h.MapLength != 0) {
    SkipBytes(cursor, h.IdLength - idRead);
    ReadColourMap(parm, cursor, h);
  } else if (head.biBitCount == 1) {
    parm->ColorTable[0] = {0, 0, 0, 0};
    parm->ColorTable[1] = {255, 255, 255, 0};
    head.biClrUsed = 2;
    head.biClrImportant = 2;
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
  }
  return 1;
}

}  // namespace query
