// TGA has no signature: the 18-byte header is accepted only when it is
// consistent (a known image type, a coherent colour-map description), and
// the image counts as identified only after that.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace {

struct TgaHeader {
  uint8_t idLength;
  uint8_t colourMapType;
  uint8_t imageType;
  uint16_t firstEntry;
  uint16_t mapLength;
  uint8_t entryBits;
  uint16_t width;
  uint16_t height;
  uint8_t depth;
  uint8_t descriptor;
};

constexpr uint8_t kTopRowFirst = 0x20;

constexpr uint32_t kHeaderBytes = 18;

uint16_t WordAt(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// One read of the whole header: every unrecognised image passes through this
// probe, and a single copy costs less than eighteen reads of a byte.
TgaHeader ReadTgaHeader(ProbeCursor* cursor) {
  uint8_t bytes[kHeaderBytes];
  ReadBytes(cursor, bytes, kHeaderBytes);
  TgaHeader h;
  h.idLength = bytes[0];
  h.colourMapType = bytes[1];
  h.imageType = bytes[2];
  h.firstEntry = WordAt(bytes + 3);
  h.mapLength = WordAt(bytes + 5);
  h.entryBits = bytes[7];
  // bytes 8 to 11: X and Y origin
  h.width = WordAt(bytes + 12);
  h.height = WordAt(bytes + 14);
  h.depth = bytes[16];
  h.descriptor = bytes[17];
  return h;
}

bool KnownImageType(uint8_t type) { return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11; }

bool ConsistentColourMap(const TgaHeader& h) {
  if (h.colourMapType == 0) return h.firstEntry == 0 && h.mapLength == 0;
  return h.colourMapType == 1;
}

// Reads min(map length, 272) entries into ColorTable. Entry sizes other than
// 15, 16, 24 and 32 bits have no defined colour layout: the palette is then
// not filled (and not reported), though the image stays identified.
void ReadColourMap(ParmBlock* parm, ProbeCursor* cursor, const TgaHeader& h) {
  const bool wordEntries = h.entryBits == 15 || h.entryBits == 16;
  if (!wordEntries && h.entryBits != 24 && h.entryBits != 32) return;
  const uint32_t entries = h.mapLength < VLM_COLOR_TABLE_ENTRIES ? h.mapLength : VLM_COLOR_TABLE_ENTRIES;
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
      if (h.entryBits == 32) SkipBytes(cursor, 1);
    }
    entry.rgbReserved = 0;
  }
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

}  // namespace

int ProbeTga(ParmBlock* parm, ProbeCursor* cursor) {
  const TgaHeader h = ReadTgaHeader(cursor);
  if (!KnownImageType(h.imageType) || !ConsistentColourMap(h)) return 0;

  const uint32_t entryBytes = (h.entryBits + 7u) / 8;
  const uint64_t rasterBytes = ((uint64_t{h.depth} * h.width + 7) >> 3) * h.height;
  const uint64_t streamLength = 18u + h.idLength + uint64_t{h.mapLength} * entryBytes + rasterBytes;

  VlmBitmapInfoHeader& head = parm->Head;
  head.biWidth = h.width;
  head.biHeight = (h.descriptor & kTopRowFirst) ? -static_cast<int32_t>(h.height) : h.height;
  head.biPlanes = 1;
  head.biBitCount = h.depth;
  head.biSizeImage = ImageSizeField(rasterBytes);
  parm->StreamLength = ImageSizeField(streamLength);
  parm->ImageCount = 1;
  const char typeDigit = static_cast<char>(h.imageType < 10 ? '0' + h.imageType : 'A' + h.imageType - 10);
  IdentifyImage(parm, VLM_FOURCC('T', 'G', 'A', typeDigit));
  parm->QueryFound |= kFoundPlainHeaderAndStream;
  head.biClrUsed = h.colourMapType != 0 ? h.mapLength : 0;
  head.biClrImportant = head.biClrUsed;

  uint32_t idRead = 0;
  if (h.idLength != 0 && CommentCaptureOn(parm)) idRead = CaptureComment(parm, cursor, h.idLength);
  if (!IsWanted(parm, VLM_FOUND_COLOR_TABLE)) return 1;

  if (h.colourMapType != 0 && h.mapLength != 0) {
    SkipBytes(cursor, h.idLength - idRead);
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
