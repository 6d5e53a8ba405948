// JPEG 2000: a JP2 file (boxes after the 12-byte signature box, up to the
// contiguous codestream box) or a bare codestream. Size and total bit depth
// come from the SIZ marker segment; nothing after it is read. The image is
// the part of the reference grid right of and below its offset.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint8_t kSignatureBox[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint32_t kCodestreamBox = 0x6A703263;  // "jp2c"
constexpr uint32_t kBoxHeaderBytes = 8;
constexpr uint32_t kLongBoxHeaderBytes = 16;

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStartOfCodestream = 0x4F;
constexpr uint8_t kImageAndTileSize = 0x51;
constexpr uint8_t kEndOfCodestream = 0xD9;

constexpr uint32_t kLargestBitCount = 0xFFFF;
// Head holds signed dimensions and a negated height; larger values would
// change sign there.
constexpr uint32_t kLargestDimension = 0x7FFFFFFF;
constexpr uint32_t kSsizDepthMask = 0x7F;

[[noreturn]] void Reject(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }

// Head is cleared once the codestream is certain, so nothing a box walk or
// the query left in it remains; the type code is set again right after.
void StartHead(ParmBlock* parm) {
  parm->Head = VlmBitmapInfoHeader{};
  parm->Head.biSize = sizeof parm->Head;
  parm->Head.biPlanes = 1;
}

// True when the 12-byte signature box opens the data. Stops at the first byte
// that differs; the caller restarts from the first byte then.
bool ReadSignatureBox(ProbeCursor* cursor) {
  for (uint8_t expected : kSignatureBox) {
    if (ReadByte(cursor) != expected) return false;
  }
  return true;
}

// Passes over the boxes ahead of the codestream box and leaves the cursor on
// its contents.
void SkipToCodestreamBox(ProbeCursor* cursor) {
  for (;;) {
    uint32_t length = ReadDwordBE(cursor);
    const uint32_t type = ReadDwordBE(cursor);
    if (length == 1) {
      // A 64-bit length: only boxes below 4 GiB can lie in the queue.
      const uint32_t high = ReadDwordBE(cursor);
      const uint32_t low = ReadDwordBE(cursor);
      if (high != 0 || low < kLongBoxHeaderBytes) Reject(cursor);
      length = low - (kLongBoxHeaderBytes - kBoxHeaderBytes);
    }
    if (type == kCodestreamBox) return;
    // A length of 0 (the box runs to the end of the file) leaves no way on.
    if (length < kBoxHeaderBytes) Reject(cursor);
    SkipBytes(cursor, length - kBoxHeaderBytes);
  }
}

// The next marker code: passes over 0xFF bytes and returns the first other byte.
uint8_t ReadMarkerCode(ProbeCursor* cursor) {
  SkipByteRun(cursor, kMarkerPrefix);
  return ReadByte(cursor);
}

// SOC, after any run of 0xFF bytes: the 0x4F code and the 0xFF that opens the
// next marker.
bool ReadStartOfCodestream(ProbeCursor* cursor) {
  return ReadMarkerCode(cursor) == kStartOfCodestream && ReadByte(cursor) == kMarkerPrefix;
}

// One dimension of the image: the grid's extent less the image offset. An
// offset at or past the extent leaves no image area.
uint32_t ImageExtent(ProbeCursor* cursor, uint32_t gridExtent, uint32_t offset) {
  if (offset >= gridExtent || gridExtent - offset > kLargestDimension) Reject(cursor);
  return gridExtent - offset;
}

// The SIZ segment after its marker code.
int DescribeFromSiz(ParmBlock* parm, ProbeCursor* cursor) {
  ReadWordBE(cursor);  // Lsiz
  ReadWordBE(cursor);  // Rsiz
  const uint32_t gridWidth = ReadDwordBE(cursor);
  const uint32_t gridHeight = ReadDwordBE(cursor);
  const uint32_t width = ImageExtent(cursor, gridWidth, ReadDwordBE(cursor));
  const uint32_t height = ImageExtent(cursor, gridHeight, ReadDwordBE(cursor));
  parm->Head.biWidth = static_cast<int32_t>(width);
  parm->Head.biHeight = -static_cast<int32_t>(height);
  parm->QueryFound |= VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT;
  SkipBytes(cursor, 4 * 4);  // XTsiz, YTsiz, XTOsiz, YTOsiz

  // A codestream has at least one component; with none there is no depth to
  // report, and the bytes after the count belong to the next marker.
  const uint32_t components = ReadWordBE(cursor);
  if (components == 0) Reject(cursor);
  uint32_t bitCount = 0;
  for (uint32_t i = 1; i < components; ++i) {
    bitCount += (ReadByte(cursor) & kSsizDepthMask) + 1;
    ReadByte(cursor);  // XRsiz
    ReadByte(cursor);  // YRsiz
  }
  bitCount += (ReadByte(cursor) & kSsizDepthMask) + 1;
  if (bitCount > kLargestBitCount) return 1;

  parm->Head.biBitCount = static_cast<uint16_t>(bitCount);
  parm->QueryFound |= VLM_FOUND_BIT_COUNT;
  if (RasterBytes(bitCount, width, height, &parm->Head.biSizeImage)) parm->QueryFound |= VLM_FOUND_SIZE_IMAGE;
  return 1;
}

}  // namespace

int ProbeJpeg2000(ParmBlock* parm, ProbeCursor* cursor) {
  const ProbeCursor start = *cursor;
  if (ReadSignatureBox(cursor)) {
    IdentifyImage(parm, VLM_TYPE_J2K);
    SkipToCodestreamBox(cursor);
    if (!ReadStartOfCodestream(cursor)) Reject(cursor);
  } else {
    *cursor = start;
    // Data that is 0xFF to its end declines here without running out: every
    // unrecognised image that opens with 0xFF comes this way.
    if (!SkipByteRun(cursor, kMarkerPrefix) || !ReadStartOfCodestream(cursor)) return 0;
  }
  StartHead(parm);
  IdentifyImage(parm, VLM_TYPE_J2K);
  ReportSingleImage(parm);  // a JP2 file carries one codestream, a codestream one image

  for (uint8_t code = ReadMarkerCode(cursor);; code = ReadMarkerCode(cursor)) {
    if (code == kImageAndTileSize) return DescribeFromSiz(parm, cursor);
    if (code == kEndOfCodestream) return 1;
    // A length below 2 cannot count itself: the segment is damaged, and
    // more data would not help.
    const uint32_t length = ReadWordBE(cursor);
    if (length < 2) Reject(cursor);
    SkipBytes(cursor, length - 2);
  }
}

}  // namespace query
