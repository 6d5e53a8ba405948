// Windows icon files: one image of the icon directory, described from its
// own header with the code "ICON". The image counts as identified only once
// that header has been read, so a bad directory lets the chain go on.
#include "query/probes/png_layout.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint32_t kDirectoryStart = 6;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kPngSignatureLow = 0x474E5089;   // 0x89 'P' 'N' 'G', read little-endian
constexpr uint32_t kPngSignatureHigh = 0x0A1A0A0D;  // CR LF SUB LF
constexpr uint32_t kIhdr = VLM_FOURCC('I', 'H', 'D', 'R');

// Entries of 256 pixels are usually stored as PNG: the size and bit count
// come from its IHDR chunk, rows run top first, and no palette is read.
void DescribePngEntry(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadDwordLE(cursor) != kPngSignatureHigh || ReadDwordBE(cursor) != 13 || ReadDwordLE(cursor) != kIhdr)
    RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  const uint32_t width = ReadDwordBE(cursor);
  const uint32_t height = ReadDwordBE(cursor);
  const uint8_t depth = ReadByte(cursor);
  const uint16_t bits = PngBitCount(ReadByte(cursor), depth);
  if (bits == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  VlmBitmapInfoHeader& head = parm->Head;
  head.biWidth = static_cast<int32_t>(width);
  head.biHeight = -static_cast<int32_t>(height);
  head.biPlanes = 1;
  head.biBitCount = bits;
}

uint16_t WordAt(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t DwordAt(const uint8_t* bytes) { return WordAt(bytes) | static_cast<uint32_t>(WordAt(bytes + 2)) << 16; }

// Reads the rest of the entry's 40-byte bitmap header; returns the colour
// count. The header is read whole before Head is written, so that an entry
// cut short leaves nothing in Head for the probes after this one.
uint32_t DescribeBitmapEntry(ParmBlock* parm, ProbeCursor* cursor, uint32_t headerSize) {
  uint8_t fields[36];  // width to colours important
  ReadBytes(cursor, fields, sizeof fields);
  VlmBitmapInfoHeader& head = parm->Head;
  head.biSize = headerSize;
  head.biWidth = static_cast<int32_t>(DwordAt(fields));
  head.biHeight = static_cast<int32_t>(DwordAt(fields + 4) >> 1);  // without the AND mask
  head.biPlanes = WordAt(fields + 8);
  head.biBitCount = WordAt(fields + 10);
  head.biSizeImage = DwordAt(fields + 16);  // after the compression
  head.biXPelsPerMeter = static_cast<int32_t>(DwordAt(fields + 20));
  head.biYPelsPerMeter = static_cast<int32_t>(DwordAt(fields + 24));
  uint32_t colours = DwordAt(fields + 28);  // colours important, the last field, is not used
  if (colours == 0 && head.biBitCount <= 8) colours = 1u << head.biBitCount;
  head.biClrUsed = colours;
  head.biClrImportant = colours;
  return colours;
}

}  // namespace

int ProbeIco(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadWordLE(cursor) != 0 || ReadWordLE(cursor) != 1) return 0;
  const uint32_t count = ReadWordLE(cursor);
  if (count == 0) return 0;
  uint32_t wanted = parm->ImageNumber != 0 ? parm->ImageNumber : parm->QueryImageNumber;
  if (wanted == 0) wanted = 1;
  // A wanted image beyond the directory: not identified, the chain goes on.
  if (wanted > count) RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);

  // The entry's image offset sits 12 bytes into it; the image must lie after
  // the entry (an offset back into the directory is no image).
  const uint32_t entryEnd = kDirectoryStart + kEntrySize * wanted;
  SkipBytes(cursor, entryEnd - 4 - kDirectoryStart);
  const uint32_t imageOffset = ReadDwordLE(cursor);
  if (imageOffset < entryEnd) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  SkipBytes(cursor, imageOffset - entryEnd);

  const uint32_t headerSize = ReadDwordLE(cursor);
  uint32_t colours = 0;
  if (headerSize == kPngSignatureLow) {
    DescribePngEntry(parm, cursor);
  } else {
    colours = DescribeBitmapEntry(parm, cursor, headerSize);
  }
  parm->ImageCount = static_cast<int32_t>(count);
  IdentifyImage(parm, VLM_TYPE_ICON);
  parm->QueryFound |= kFoundPlainHeader;

  if (colours > 0 && IsWanted(parm, VLM_FOUND_COLOR_TABLE)) {
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
    const uint32_t entries = colours < VLM_COLOR_TABLE_ENTRIES ? colours : VLM_COLOR_TABLE_ENTRIES;
    ReadBytes(cursor, reinterpret_cast<uint8_t*>(parm->ColorTable), 4 * entries);
  }
  return 1;
}

}  // namespace query
