// Small pieces every probe uses to report what it found.
#pragma once

#include "query/probe_cursor.h"

namespace query {

// Records the image-type code and marks the image identified: from here on a
// failure of the probe is the caller's answer and the chain stops.
inline void IdentifyImage(ParmBlock* parm, uint32_t code) {
  parm->Head.biCompression = code;
  parm->QueryFound |= VLM_FOUND_TYPE;
}

// ImageCount for a format whose file holds one image by its definition, so
// that the count is known from the first header: the same answer, 1 with
// bit 0x2000, for every such format.
inline void ReportSingleImage(ParmBlock* parm) {
  parm->ImageCount = 1;
  parm->QueryFound |= VLM_FOUND_IMAGE_COUNT;
}

inline bool IsWanted(const ParmBlock* parm, uint32_t bit) { return (parm->QueryWanted & bit) != 0; }

// Comment capture is on when the caller gave a buffer with room.
inline bool CommentCaptureOn(const ParmBlock* parm) { return parm->CommentSize > 0 && parm->Comment != nullptr; }

// QueryFound sets that several probes report, spelled with the bits' names.

// Every field of Head, biSize to biClrImportant.
constexpr uint32_t kFoundWholeHead = VLM_FOUND_SIZE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES |
                                     VLM_FOUND_BIT_COUNT | VLM_FOUND_TYPE | VLM_FOUND_SIZE_IMAGE |
                                     VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION | VLM_FOUND_COLORS_USED |
                                     VLM_FOUND_COLORS_IMPORTANT;

// Width, height, planes, bit count, the type code, the raster size and both
// colour counts (Head without biSize and the resolutions), with ImageCount:
// the set the simple formats report.
constexpr uint32_t kFoundPlainHeader = VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT |
                                       VLM_FOUND_TYPE | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_COLORS_USED |
                                       VLM_FOUND_COLORS_IMPORTANT | VLM_FOUND_IMAGE_COUNT;

// The plain header with StreamLength, for formats whose size settles where
// the pixel data ends.
constexpr uint32_t kFoundPlainHeaderAndStream = kFoundPlainHeader | VLM_FOUND_STREAM_LENGTH;

// What a format of fixed depth and fixed palette knows once it is identified:
// biSize, planes, bit count, the type code, both colour counts, ColorTable.
constexpr uint32_t kFoundFixedPalette = VLM_FOUND_SIZE | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT | VLM_FOUND_TYPE |
                                        VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT | VLM_FOUND_COLOR_TABLE;

// biSizeImage for a raster of `bytes` bytes; 0 ("not given", as in a Windows
// bitmap) when the size does not fit in the 32-bit field.
inline uint32_t ImageSizeField(uint64_t bytes) { return bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0; }

// Bytes of one row of `width` pixels of `bitCount` bits, padded to a
// multiple of 4 bytes, as biSizeImage counts rows. Exact: the product has at
// most 48 bits.
constexpr uint64_t PaddedRowBytes(uint32_t bitCount, uint32_t width) {
  return ((uint64_t{bitCount} * width + 31) >> 3) & ~uint64_t{3};
}

// Bytes of `rows` padded rows into *bytes. False, *bytes untouched, when the
// raster has 2^32 bytes or more: biSizeImage cannot hold that, and a wrapped
// value would describe another image. Whether such a header is refused or
// only its size left unreported is the probe's to say.
inline bool RasterBytes(uint32_t bitCount, uint32_t width, uint32_t rows, uint32_t* bytes) {
  const uint64_t row = PaddedRowBytes(bitCount, width);
  if (rows != 0 && row > UINT32_MAX) return false;
  const uint64_t size = row * rows;  // both factors below 2^32: exact, and no division
  if (size > UINT32_MAX) return false;
  *bytes = static_cast<uint32_t>(size);
  return true;
}

// The position of the highest set bit plus 1; 0 for 0.
inline uint32_t SignificantBits(uint32_t value) { return value == 0 ? 0 : 32 - __builtin_clz(value); }

// Fills entries 0 to n - 1 (at most the table's 272) with a grey ramp from
// black to white, or white to black when inverted: entry k gets
// 255 * k / (n - 1) as its blue, green and red byte (the reserved byte is not
// written). A single entry is black, or white when inverted.
void GreyRamp(VlmRgbQuad* table, uint32_t n, bool invert);

// Reads up to `available` comment bytes into the caller's buffer: as many as
// fit before the NUL (CommentSize - 1), which ends them. Sets CommentLength
// and bit 0x4000, and returns the bytes read; the rest stays unread. Only
// called while comment capture is on.
uint32_t CaptureComment(ParmBlock* parm, ProbeCursor* cursor, uint32_t available);

}  // namespace query
