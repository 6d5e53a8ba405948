// The PCX and DCX probe: recognises a PCX header, or the magic and page table
// of a DCX file, and describes the (selected) PCX image from the first 70
// bytes of its header. On request it reads the palette: from the header for
// images of 1 to 4 bits, and for 256-colour images from the block that ends
// the image, once the caller says the queue holds the whole file.
#include <cstring>

#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
constexpr uint32_t kDcxTableStart = 4;
constexpr uint32_t kDcxEntrySize = 4;

constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kRunLengthEncoding = 1;

// Header offsets, within the 70 bytes read.
constexpr uint32_t kHeaderBytesRead = 70;
constexpr uint32_t kSignatureBytes = 4;
constexpr size_t kEncodingAt = 2;
constexpr size_t kBitsPerPlaneAt = 3;
constexpr size_t kXminAt = 4;
constexpr size_t kYminAt = 6;
constexpr size_t kXmaxAt = 8;
constexpr size_t kYmaxAt = 10;
constexpr size_t kPaletteAt = 16;
constexpr size_t kPlanesAt = 65;

// The 256-colour block: a mark byte, then 256 entries of red, green, blue.
constexpr uint8_t kTrailingPaletteMark = 0x0C;
constexpr uint32_t kTrailingPaletteEntries = 256;
constexpr uint32_t kTrailingPaletteBytes = 1 + 3 * kTrailingPaletteEntries;

struct PcxLayout {
  uint8_t Planes;
  uint8_t BitsPerPlane;
  uint32_t Code;
  uint16_t BitCount;
  uint16_t Colours;
};

constexpr PcxLayout kLayouts[] = {
    {1, 1, VLM_TYPE_PCX1, 1, 2},  {1, 2, VLM_TYPE_PCX2, 4, 16},  {3, 1, VLM_TYPE_PCX3, 4, 16},
    {4, 1, VLM_TYPE_PCX4, 4, 16}, {1, 8, VLM_TYPE_PCX8, 8, 256}, {3, 8, VLM_TYPE_PCXT, 24, 0},
};

// The page a DCX table selects, and the number of pages it lists. A plain PCX
// file is one page at offset 0.
struct PcxPage {
  int32_t Offset;
  uint32_t Count;
  bool InDcx;
};

[[noreturn]] void RejectHeader(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }

uint16_t WordAt(const uint8_t* header, size_t at) { return static_cast<uint16_t>(header[at] | header[at + 1] << 8); }

const PcxLayout* FindLayout(uint8_t planes, uint8_t bitsPerPlane) {
  for (const PcxLayout& layout : kLayouts) {
    if (layout.Planes == planes && layout.BitsPerPlane == bitsPerPlane) return &layout;
  }
  return nullptr;
}

// Walks the page table that follows the magic and picks page ImageNumber (1
// when 0). The table ends at a 0 entry, or where its next entry would reach
// into the first page. An entry below its own position is no DCX table.
PcxPage WalkDcxTable(ParmBlock* parm, ProbeCursor* cursor) {
  const uint32_t wanted = parm->ImageNumber != 0 ? parm->ImageNumber : 1;
  PcxPage page = {0, 0, true};
  uint32_t position = kDcxTableStart;  // of the entry about to be read
  uint32_t firstPage = 0x7FFFFFFF;     // the smallest offset seen
  for (;;) {
    const int32_t entry = static_cast<int32_t>(ReadDwordLE(cursor));
    if (entry == 0) break;
    if (entry < 0) RejectHeader(cursor);
    const uint32_t offset = static_cast<uint32_t>(entry);
    if (offset < firstPage) {
      firstPage = offset;
      if (offset < position) RejectHeader(cursor);
    }
    ++page.Count;
    position += kDcxEntrySize;
    if (page.Count == wanted) page.Offset = entry;
    if (position + kDcxEntrySize > firstPage) break;
  }
  if (wanted > page.Count) RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);
  return page;
}

// Where the selected page ends: at the next page of a DCX file (the nearest
// larger offset in its table), else at the end of the data. The table was
// read once already, so it is all present.
uint32_t PageEnd(ParmBlock* parm, ProbeCursor* cursor, const PcxPage& page) {
  uint32_t end = BytesPresent(parm);
  if (!page.InDcx) return end;
  const uint32_t selected = static_cast<uint32_t>(page.Offset);
  bool later = false;
  SeekTo(cursor, kDcxTableStart);
  for (uint32_t i = 0; i < page.Count; ++i) {
    const uint32_t offset = ReadDwordLE(cursor);
    if (offset > selected && (!later || offset < end)) {
      end = offset;
      later = true;
    }
  }
  return end;
}

// Stores `entries` red, green, blue triples as ColorTable entries of blue,
// green, red and a zero byte, each written as one 32-bit value.
void StorePalette(ParmBlock* parm, const uint8_t* rgb, uint32_t entries) {
  for (uint32_t i = 0; i < entries; ++i, rgb += 3) {
    const uint32_t quad = uint32_t{rgb[2]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[0]} << 16;
    memcpy(&parm->ColorTable[i], &quad, sizeof quad);
  }
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

// Reads the 256-colour block that ends the page, when it is there. It is
// looked for only in a whole file, so a page too short to end with one has
// none.
void ReadTrailingPalette(ParmBlock* parm, ProbeCursor* cursor, const PcxPage& page) {
  const uint32_t end = PageEnd(parm, cursor, page);
  if (end < kTrailingPaletteBytes) return;
  SeekTo(cursor, 0);
  SkipBytes(cursor, end - kTrailingPaletteBytes);
  if (ReadByte(cursor) != kTrailingPaletteMark) return;
  uint8_t rgb[3 * kTrailingPaletteEntries];
  ReadBytes(cursor, rgb, sizeof rgb);
  StorePalette(parm, rgb, kTrailingPaletteEntries);
}

int DescribePcx(ParmBlock* parm, ProbeCursor* cursor, const uint8_t* header, const PcxPage& page) {
  if (header[0] != kManufacturer || header[kEncodingAt] != kRunLengthEncoding) RejectHeader(cursor);
  const PcxLayout* layout = FindLayout(header[kPlanesAt], header[kBitsPerPlaneAt]);
  if (layout == nullptr) RejectHeader(cursor);
  IdentifyImage(parm, layout->Code);

  const uint16_t xmin = WordAt(header, kXminAt);
  const uint16_t ymin = WordAt(header, kYminAt);
  const uint16_t xmax = WordAt(header, kXmaxAt);
  const uint16_t ymax = WordAt(header, kYmaxAt);
  if (xmax < xmin || ymax < ymin) RejectHeader(cursor);
  const uint32_t width = uint32_t{xmax} - xmin + 1;
  const uint32_t rows = uint32_t{ymax} - ymin + 1;
  // Only 8- and 24-bit rasters near the largest bounds exceed 32 bits; such
  // a header is rejected.
  uint32_t sizeImage;
  if (!RasterBytes(layout->BitCount, width, rows, &sizeImage)) RejectHeader(cursor);

  VlmBitmapInfoHeader& head = parm->Head;
  head.biPlanes = 1;
  head.biWidth = static_cast<int32_t>(width);
  head.biHeight = -static_cast<int32_t>(rows);
  head.biBitCount = layout->BitCount;
  head.biClrUsed = layout->Colours;
  parm->QueryFound |= kFoundPlainHeader;
  head.biSizeImage = sizeImage;
  head.biClrImportant = head.biClrUsed;
  parm->ImageCount = static_cast<int32_t>(page.Count);

  const uint32_t totalBits = uint32_t{layout->Planes} * layout->BitsPerPlane;
  if (totalBits == 24 || !IsWanted(parm, VLM_FOUND_COLOR_TABLE)) return 1;
  if (totalBits <= 4) {
    StorePalette(parm, header + kPaletteAt, 1u << totalBits);
    return 1;
  }
  if (InputComplete(parm)) ReadTrailingPalette(parm, cursor, page);
  return 1;
}

}  // namespace

int ProbePcx(ParmBlock* parm, ProbeCursor* cursor) {
  uint8_t header[kHeaderBytesRead];
  PcxPage page = {0, 1, false};
  header[0] = ReadByte(cursor);
  if (header[0] == kDcxMagic[0]) {
    ReadBytes(cursor, header + 1, kSignatureBytes - 1);
    if (memcmp(header, kDcxMagic, sizeof kDcxMagic) != 0) return 0;
    page = WalkDcxTable(parm, cursor);
    SeekTo(cursor, page.Offset);
    ReadBytes(cursor, header, kSignatureBytes);
    // From here on the file is a DCX file: a bad page is the caller's answer.
    parm->QueryFlags |= VLM_QUERY_DCX_CONTAINER;
    IdentifyImage(parm, VLM_TYPE_DCXZ);
  } else {
    if (header[0] != kManufacturer) return 0;
    ReadBytes(cursor, header + 1, kSignatureBytes - 1);
    if (header[kEncodingAt] != kRunLengthEncoding) return 0;
  }
  ReadBytes(cursor, header + kSignatureBytes, kHeaderBytesRead - kSignatureBytes);
  return DescribePcx(parm, cursor, header, page);
}

}  // namespace query
