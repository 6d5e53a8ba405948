// GIF 87a and 89a: described from the blocks up to the first image descriptor
// (size, interlacing, colour count, the global colour table, transparency
// declared before it). Later images are not looked at.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;

constexpr uint8_t kLabelPlainText = 0x01;
constexpr uint8_t kLabelGraphicControl = 0xF9;
constexpr uint8_t kLabelComment = 0xFE;
constexpr uint8_t kLabelApplication = 0xFF;

constexpr uint8_t kHasColourTable = 0x80;     // logical screen and image descriptor alike
constexpr uint8_t kInterlaced = 0x40;         // image descriptor
constexpr uint8_t kTransparentColour = 0x01;  // graphic control extension

constexpr uint32_t kLargestTable = 256;

// Entries of a colour table from its size code (2 to 256).
uint32_t TableEntries(uint8_t packed) { return 2u << (packed & 7); }

// The signature (GIF87a or GIF89a) and the logical screen descriptor, read
// at once: nothing in them is checked before the signature is in.
struct GifScreen {
  bool Signature;
  uint8_t Packed;
};

GifScreen ReadSignatureAndScreen(ProbeCursor* cursor) {
  uint8_t b[13];
  ReadBytes(cursor, b, sizeof b);
  const bool signature =
      b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8' && (b[4] == '7' || b[4] == '9') && b[5] == 'a';
  // 6 to 9: the logical screen's width and height; 11, 12: background
  // colour index and pixel aspect ratio
  return {signature, b[10]};
}

// The global colour table into ColorTable entries 0 to entries - 1, red, green
// and blue from the file's order; the reserved bytes are left alone.
void ReadGlobalTable(ParmBlock* parm, ProbeCursor* cursor, uint32_t entries) {
  uint8_t rgb[3 * kLargestTable];
  ReadBytes(cursor, rgb, 3 * entries);
  for (uint32_t i = 0; i < entries; ++i) {
    VlmRgbQuad& quad = parm->ColorTable[i];
    quad.rgbRed = rgb[3 * i];
    quad.rgbGreen = rgb[3 * i + 1];
    quad.rgbBlue = rgb[3 * i + 2];
  }
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

// Most sub-blocks are a few bytes (graphic control, loop count); passing
// those byte by byte costs less than a call to SkipBytes.
void PassBytes(ProbeCursor* cursor, uint32_t count) {
  if (count > 16) {
    SkipBytes(cursor, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) ReadByte(cursor);
}

bool KnownExtension(uint8_t label) {
  return label == kLabelPlainText || label == kLabelGraphicControl || label == kLabelComment ||
         label == kLabelApplication;
}

// Passes over one extension after its introducer, noting a transparent colour
// declared by a graphic control extension.
void PassExtension(ParmBlock* parm, ProbeCursor* cursor) {
  const uint8_t label = ReadByte(cursor);
  if (!KnownExtension(label)) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  uint32_t size = ReadByte(cursor);
  // The packed byte opens the first sub-block of a graphic control extension;
  // the rest of that sub-block is skipped and the chain goes on after it. A
  // size of 0 is the end of the chain and carries no packed byte.
  if (label == kLabelGraphicControl && size != 0) {
    if (ReadByte(cursor) & kTransparentColour) parm->ImageFlags |= VLM_IMAGE_TRANSPARENT;
    PassBytes(cursor, size - 1);
    size = ReadByte(cursor);
  }
  while (size != 0) {
    PassBytes(cursor, size);
    size = ReadByte(cursor);
  }
}

// Width and height are at most 65535, so a row is at most 65536 bytes and
// the raster always fits the field.
uint32_t PaddedImageBytes(uint32_t bitsPerPixel, uint32_t width, uint32_t height) {
  uint32_t bytes = 0;
  RasterBytes(bitsPerPixel, width, height, &bytes);
  return bytes;
}

}  // namespace

int ProbeGif(ParmBlock* parm, ProbeCursor* cursor) {
  const GifScreen screen = ReadSignatureAndScreen(cursor);
  if (!screen.Signature) return 0;
  const uint8_t screenPacked = screen.Packed;

  parm->QueryFound |= VLM_FOUND_SIZE | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT;
  IdentifyImage(parm, VLM_TYPE_GIFU);
  parm->Head.biPlanes = 1;
  parm->Head.biBitCount = 8;
  parm->Head.biSize = sizeof parm->Head;

  uint32_t globalEntries = 0;
  if (screenPacked & kHasColourTable) {
    globalEntries = TableEntries(screenPacked);
    if (IsWanted(parm, VLM_FOUND_COLOR_TABLE)) ReadGlobalTable(parm, cursor, globalEntries);
    else SkipBytes(cursor, 3 * globalEntries);
  }

  for (;;) {
    const uint8_t introducer = ReadByte(cursor);
    if (introducer == kImageSeparator) break;
    if (introducer != kExtensionIntroducer) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
    PassExtension(parm, cursor);
  }

  ReadWordLE(cursor);  // left
  ReadWordLE(cursor);  // top
  const uint32_t width = ReadWordLE(cursor);
  const uint32_t height = ReadWordLE(cursor);
  const uint8_t imagePacked = ReadByte(cursor);
  parm->QueryFound |=
      VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;

  VlmBitmapInfoHeader& head = parm->Head;
  head.biWidth = static_cast<int32_t>(width);
  head.biHeight = -static_cast<int32_t>(height);
  head.biSizeImage = PaddedImageBytes(8, width, height);
  head.biCompression = (imagePacked & kInterlaced) ? VLM_TYPE_GIFI : VLM_TYPE_GIFN;
  if (imagePacked & kHasColourTable) head.biClrUsed = TableEntries(imagePacked);
  else head.biClrUsed = globalEntries != 0 ? globalEntries : kLargestTable;
  head.biClrImportant = head.biClrUsed;

  if ((parm->QueryFlags & VLM_QUERY_GIF_COMPACT_DEPTH) && head.biClrUsed <= 16) {
    head.biBitCount = head.biClrUsed > 2 ? 4 : 1;
    head.biSizeImage = PaddedImageBytes(head.biBitCount, width, height);
  }
  return 1;
}

}  // namespace query
