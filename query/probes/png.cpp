// PNG: described from the IHDR chunk alone (size, pixel layout, interlacing).
// Nothing after IHDR is read, and its CRC is not checked.
#include "query/probes/png_layout.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kIhdrType = VLM_FOURCC('I', 'H', 'D', 'R');
constexpr uint32_t kIhdrLength = 13;

// PNG dimensions run from 1 to 2^31 - 1; anything above cannot be carried by
// Head (the width would read as negative, the negated height as positive).
constexpr uint32_t kLargestDimension = 0x7FFFFFFF;

// RawLayout pixel format codes.
enum : uint8_t {
  kFormatIndexed = 1,
  kFormatGrey = 2,
  kFormatGrey16 = 3,
  kFormatRgb = 4,
  kFormatGreyAlpha = 18,
  kFormatRgbAlpha = 20,
};

enum : uint8_t {
  kColourGrey = 0,
  kColourRgb = 2,
  kColourIndexed = 3,
  kColourGreyAlpha = 4,
  kColourRgbAlpha = 6,
};

struct PixelLayout {
  uint16_t BitCount;  // 0: the colour type and bit depth are not accepted
  uint8_t Format;
  bool Aligned;  // rows rounded up to 4 bytes, else bitCount / 8 bytes per pixel
  bool Grey;
};

bool IsSubByteOrByteDepth(uint8_t depth) { return depth == 1 || depth == 2 || depth == 4 || depth == 8; }

PixelLayout LayoutOf(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case kColourGrey:
      if (IsSubByteOrByteDepth(depth)) return {depth, kFormatGrey, true, true};
      if (depth == 16) return {16, kFormatGrey16, false, true};
      break;
    case kColourRgb:
      if (depth == 8) return {24, kFormatRgb, true, false};
      if (depth == 16) return {48, kFormatRgb, false, false};
      break;
    case kColourIndexed:
      if (IsSubByteOrByteDepth(depth)) return {depth, kFormatIndexed, true, false};
      break;
    case kColourGreyAlpha:
      if (depth == 8 || depth == 16) return {static_cast<uint16_t>(2 * depth), kFormatGreyAlpha, false, true};
      break;
    case kColourRgbAlpha:
      if (depth == 8 || depth == 16) return {static_cast<uint16_t>(4 * depth), kFormatRgbAlpha, false, false};
      break;
  }
  return {0, 0, false, false};
}

// Bytes per row for the RawLayout width (at most 65535, so no 32-bit overflow).
// RawLayout keeps only the low 16 bits, as it does for width and height;
// Head carries the full size of larger images.
int16_t BytesPerRow(const PixelLayout& layout, uint32_t width16) {
  const uint32_t bytes = layout.Aligned ? static_cast<uint32_t>(PaddedRowBytes(layout.BitCount, width16))
                                        : width16 * (layout.BitCount / 8u);
  return static_cast<int16_t>(static_cast<uint16_t>(bytes));
}

}  // namespace

uint16_t PngBitCount(uint8_t colourType, uint8_t depth) { return LayoutOf(colourType, depth).BitCount; }

namespace {

// The signature, IHDR's length and type, and its 13 bytes.
constexpr uint32_t kHeaderBytes = 8 + 8 + kIhdrLength;

// The header's bytes through the cursor's readers, which check the limit at
// each byte and run out where the data does.
struct CursorReads {
  ProbeCursor* Cursor;
  uint8_t Byte() { return ReadByte(Cursor); }
  uint32_t DwordBE() { return ReadDwordBE(Cursor); }
  uint32_t DwordLE() { return ReadDwordLE(Cursor); }
};

// The header's bytes straight from memory, for a header that lies whole
// before the limit: then no read can run short, and the answer is the one
// the cursor's readers give, without a check per byte.
struct MemoryReads {
  const uint8_t* Next;
  uint8_t Byte() { return *Next++; }
  uint32_t DwordBE() {
    const uint32_t value = uint32_t{Next[0]} << 24 | uint32_t{Next[1]} << 16 | uint32_t{Next[2]} << 8 | Next[3];
    Next += 4;
    return value;
  }
  uint32_t DwordLE() {
    const uint32_t value = uint32_t{Next[3]} << 24 | uint32_t{Next[2]} << 16 | uint32_t{Next[1]} << 8 | Next[0];
    Next += 4;
    return value;
  }
};

template <typename Reads>
int DescribePng(ParmBlock* parm, ProbeCursor* cursor, Reads& reads) {
  for (uint8_t expected : kPngSignature) {
    if (reads.Byte() != expected) return 0;
  }
  IdentifyImage(parm, VLM_TYPE_PNG);
  ReportSingleImage(parm);

  const uint32_t length = reads.DwordBE();
  const uint32_t type = reads.DwordLE();
  if (type != kIhdrType || length != kIhdrLength) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);

  VlmRawLayout& raw = parm->RawLayout;
  raw.Layout0 = 0;
  raw.Layout2 = 0;
  raw.RowOrder = 1;
  raw.Extra = 0;

  const uint32_t width = reads.DwordBE();
  if (width > kLargestDimension) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  parm->Head.biWidth = static_cast<int32_t>(width);
  raw.Width = static_cast<uint16_t>(width);

  const uint32_t height = reads.DwordBE();
  if (height > kLargestDimension) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  parm->Head.biHeight = -static_cast<int32_t>(height);
  raw.Height = static_cast<uint16_t>(height);

  const uint8_t depth = reads.Byte();
  const uint8_t colourType = reads.Byte();
  reads.Byte();  // compression method
  reads.Byte();  // filter method
  const uint8_t interlace = reads.Byte();

  const PixelLayout layout = LayoutOf(colourType, depth);
  if (layout.BitCount == 0) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  parm->Head.biBitCount = layout.BitCount;
  raw.PixelFormat = layout.Format;
  raw.BytesPerRow = BytesPerRow(layout, raw.Width);
  if (layout.Grey) parm->ImageFlags |= VLM_IMAGE_GREY_NO_PALETTE;

  raw.BitsPerPixel = static_cast<uint8_t>(layout.BitCount);
  if (interlace != 0) raw.Layout1 = 2;

  parm->QueryFound |= VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT | VLM_FOUND_RAW_LAYOUT;
  return 1;
}

}  // namespace

int ProbePng(ParmBlock* parm, ProbeCursor* cursor) {
  if (cursor->Next <= cursor->Limit && static_cast<uint32_t>(cursor->Limit - cursor->Next) >= kHeaderBytes) {
    probe_reader_detail::CountTaken(kHeaderBytes);
    MemoryReads reads{cursor->Next};
    const int result = DescribePng(parm, cursor, reads);
    cursor->Next = reads.Next;
    return result;
  }
  CursorReads reads{cursor};
  return DescribePng(parm, cursor, reads);
}

}  // namespace query
