#include "tools/vlmquery/row_order.h"

#include <cstring>

namespace vlmquery {
namespace {

constexpr uint16_t kTagOrientation = 274;
// The tag is a SHORT; writers also store it as a LONG or SLONG.
constexpr uint16_t kTypeShort = 3, kTypeLong = 4, kTypeSignedLong = 9;
constexpr uint32_t kTopLeft = 1, kBottomLeft = 4;  // TIFF's codes for plain top-down and bottom-up

// Little- or big-endian reads inside [0, size); false past the end.
struct ByteView {
  const uint8_t* Data;
  size_t Size;
  bool BigEndian;

  bool U16(size_t at, uint16_t* value) const {
    if (at > Size || Size - at < 2) return false;
    *value = BigEndian ? uint16_t(Data[at] << 8 | Data[at + 1]) : uint16_t(Data[at + 1] << 8 | Data[at]);
    return true;
  }
  bool U32(size_t at, uint32_t* value) const {
    uint16_t first, second;
    if (!U16(at, &first) || !U16(at + 2, &second)) return false;
    *value = BigEndian ? uint32_t(first) << 16 | second : uint32_t(second) << 16 | first;
    return true;
  }
};

// The byte order of a TIFF header at data, or false when there is none.
bool TiffByteOrderAt(const uint8_t* data, size_t size, bool* bigEndian) {
  if (size < 8) return false;
  if (memcmp(data, "II*\0", 4) == 0) *bigEndian = false;
  else if (memcmp(data, "MM\0*", 4) == 0) *bigEndian = true;
  else return false;
  return true;
}

// The Orientation tag of the directory at ifdOffset of the TIFF structure
// that starts at data: 1 (TIFF's default) when the directory has none, 0
// when the directory does not lie in the data or the tag is malformed.
uint32_t DirectoryOrientation(const ByteView& tiff, uint32_t ifdOffset) {
  uint16_t entries;
  if (!tiff.U16(ifdOffset, &entries)) return 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = size_t{ifdOffset} + 2 + 12 * size_t{i};
    uint16_t tag, type, shortValue;
    uint32_t count, longValue;
    if (!tiff.U16(entry, &tag) || !tiff.U16(entry + 2, &type) || !tiff.U32(entry + 4, &count) ||
        !tiff.U16(entry + 8, &shortValue) || !tiff.U32(entry + 8, &longValue))
      return 0;
    if (tag != kTagOrientation) continue;
    if (count != 1) return 0;
    if (type == kTypeShort) return shortValue;
    return type == kTypeLong || type == kTypeSignedLong ? longValue : 0;
  }
  return kTopLeft;
}

// A JPEG's Exif orientation: the APP1 "Exif" segment among the segments
// before the frame holds a TIFF structure whose first directory may carry
// the tag. kTopLeft when there is none: JPEG stores the top row first.
uint32_t JpegExifOrientation(const uint8_t* data, size_t size) {
  const ByteView bytes{data, size, true};
  size_t at = 2;  // after the start-of-image marker
  for (;;) {
    while (at < size && data[at] == 0xFF && at + 1 < size && data[at + 1] == 0xFF) ++at;  // fill bytes
    uint16_t marker, length;
    if (!bytes.U16(at, &marker) || (marker >> 8) != 0xFF) return kTopLeft;
    const uint8_t code = marker & 0xFF;
    const bool frameOrScan = (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) ||
                             code == 0xDA || code == 0xD9 || code == 0xF7;
    if (frameOrScan || !bytes.U16(at + 2, &length) || length < 2) return kTopLeft;
    const size_t body = at + 4, bodyLength = length - 2u;
    if (code == 0xE1 && bodyLength >= 14 && body + bodyLength <= size && memcmp(data + body, "Exif\0\0", 6) == 0) {
      const uint8_t* tiffStart = data + body + 6;
      ByteView tiff{tiffStart, bodyLength - 6, false};
      uint32_t firstDirectory;
      if (!TiffByteOrderAt(tiffStart, tiff.Size, &tiff.BigEndian) || !tiff.U32(4, &firstDirectory)) return 0;
      return DirectoryOrientation(tiff, firstDirectory);
    }
    at = body + bodyLength;
  }
}

// CALS gives the pel path (its Orientation code's upper bits: 0, 90, 180,
// 270 degrees) and a line progression of 90 or 270 degrees turned from it
// (the low bit: 90). Where the rows run from and to fixes the TIFF code.
uint32_t CalsOrientation(uint32_t code) {
  static const uint8_t kTiffOfCals[8] = {
      1,  // 000,270: rows left to right, each below the last
      4,  // 000,090: rows left to right, each above the last
      8,  // 090,270: rows bottom to top, each right of the last
      7,  // 090,090: rows bottom to top, each left of the last
      3,  // 180,090: rows right to left, each above the last
      2,  // 180,270: rows right to left, each below the last
      6,  // 270,270: rows top to bottom, each left of the last
      5,  // 270,090: rows top to bottom, each right of the last
  };
  return code < 8 ? kTiffOfCals[code] : 0;
}

// The library groups its type codes by format in their MIME type, so the
// families here follow every code it gives.
bool HasMimeType(uint32_t type, const char* mimeType) {
  const char* known = VlmTypeMimeType(type);
  return known != nullptr && strcmp(known, mimeType) == 0;
}

bool IsTiffCode(uint32_t type) { return HasMimeType(type, "image/tiff"); }

bool IsTgaCode(uint32_t type) { return HasMimeType(type, "image/x-tga"); }

bool IsJpegCode(uint32_t type) {
  return type == VLM_TYPE_JPEG || type == VLM_TYPE_PJPG || type == VLM_TYPE_JPGL || type == VLM_TYPE_JPGE ||
         type == VLM_TYPE_JLS;
}

}  // namespace

const char* OrientationWords(uint32_t tiffOrientation) {
  // Where the first stored row lies and which way the rows follow it; a
  // mirrored row runs against reading order (right to left, or bottom to top
  // for rows that stand upright).
  static const char* const kWords[9] = {
      "",           "top-down",   "top-down-mirrored",   "bottom-up-mirrored", "bottom-up",
      "left-right", "right-left", "right-left-mirrored", "left-right-mirrored"};
  return tiffOrientation <= 8 ? kWords[tiffOrientation] : "";
}

std::string RowOrder(const ParmBlock& parm, const uint8_t* data, size_t size) {
  const uint32_t type = parm.Head.biCompression;
  const int32_t height = parm.Head.biHeight;
  if ((parm.QueryFound & VLM_FOUND_HEIGHT) == 0 || height == 0) return "";
  bool bigEndian;
  // A TIFF's height is always positive: the directory's tag says the order.
  if (IsTiffCode(type) && TiffByteOrderAt(data, size, &bigEndian))
    return OrientationWords(DirectoryOrientation({data, size, bigEndian}, parm.TiffIfdOffset));
  if (IsJpegCode(type)) {
    // A JPEG the scan found inside other data has its Exif segment there.
    const size_t at = (parm.QueryFound & VLM_FOUND_EMBEDDED_OFFSET) != 0 ? parm.EmbeddedOffset : 0;
    if (at < size && size - at >= 2 && data[at] == 0xFF && data[at + 1] == 0xD8)
      return OrientationWords(JpegExifOrientation(data + at, size - at));
  }
  if (type == VLM_TYPE_CALS)
    return parm.Orientation == kOrientationNotWritten ? "" : OrientationWords(CalsOrientation(parm.Orientation));
  const bool topDown = height < 0;
  // The TGA descriptor's bit 4: each row runs right to left.
  constexpr size_t kTgaDescriptorAt = 17;
  if (IsTgaCode(type) && size > kTgaDescriptorAt && (data[kTgaDescriptorAt] & 0x10) != 0)
    return OrientationWords(topDown ? 2 : 3);
  return OrientationWords(topDown ? kTopLeft : kBottomLeft);
}

}  // namespace vlmquery
