// The two places of the chain that recognise JPEG streams: ProbeJpeg at the
// first byte of the image (a start-of-image marker or the toolkit's keyed
// form), and ProbeJpegScan, the last resort, which looks for a JPEG stream
// anywhere in the data. The marker segments are read by ParseJpegMarkers;
// these add the fields it does not fill.
#include "query/probes/jpeg_markers.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;

enum class Signature { kNone, kStartOfImage, kKeyed };

// Tests the four signature bytes and gives up at the first that differs: a
// start-of-image marker followed by any two bytes, or 'K', 'E', 'Y', 0.
Signature ReadSignature(ProbeCursor* cursor) {
  const uint8_t first = ReadByte(cursor);
  if (first == kMarkerPrefix) {
    if (ReadByte(cursor) != kStartOfImage) return Signature::kNone;
    ReadByte(cursor);
    ReadByte(cursor);
    return Signature::kStartOfImage;
  }
  if (first != 'K' || ReadByte(cursor) != 'E' || ReadByte(cursor) != 'Y' || ReadByte(cursor) != 0) {
    return Signature::kNone;
  }
  return Signature::kKeyed;
}

// Frames of up to 65535 x 65535 pixels can have rasters beyond 4 GiB; such a
// size has no 32-bit value and is left unreported rather than reported wrapped.
void SetRasterSize(ParmBlock* parm) {
  if ((parm->QueryFound & VLM_FOUND_HEIGHT) == 0) return;  // lines given later (DNL)
  const int32_t height = parm->Head.biHeight;
  const uint32_t rows = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
  if (RasterBytes(parm->Head.biBitCount, static_cast<uint32_t>(parm->Head.biWidth), rows, &parm->Head.biSizeImage))
    parm->QueryFound |= VLM_FOUND_SIZE_IMAGE;
}

// Codes of the frame headers: the sequential, progressive and lossless kinds
// with Huffman or arithmetic coding, differential or not; JPEG-LS; the
// toolkit's 0xB9.
bool IsFrameHeader(uint8_t code) {
  if (code >= 0xC0 && code <= 0xCF) return code != 0xC4 && code != 0xC8 && code != 0xCC;
  return code == 0xF7 || code == 0xB9;
}

// Segments that may stand between the start-of-image marker and the frame
// header: tables (Huffman, arithmetic conditioning, quantisation), the number
// of lines and the restart interval, the hierarchical and expansion headers,
// application segments, extensions and comments.
bool IsSegmentBeforeFrame(uint8_t code) {
  switch (code) {
    case 0xC4:
    case 0xCC:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xFE: return true;
    default: return (code >= 0xE0 && code <= 0xEF) || (code >= 0xF0 && code <= 0xFD);
  }
}

// A frame header's length: its own two bytes and six of fixed fields, then
// three bytes for each component.
constexpr uint32_t kFixedFrameBytes = 8;
constexpr uint32_t kComponentBytes = 3;
// Segments the scan lets stand before the frame header. Streams have a few
// (application data, tables; a large colour profile in chunks a few dozen);
// without a bound, data of back-to-back segments with a start-of-image pair
// in each would be walked again from every pair, a cost that grows with the
// square of its length.
constexpr uint32_t kScanSegmentLimit = 64;

// Run after a start-of-image marker found by the scan, on a cursor of its
// own: 1 when marker segments follow it back to back (fill bytes allowed),
// each of a kind that may come first and of a length that lies in the data,
// up to a frame header whose length fits its component count, within
// kScanSegmentLimit segments. Anything else, running out of data included,
// is no JPEG stream. Nothing is written.
int StartsJpegStream(ParmBlock*, ProbeCursor* cursor) {
  for (uint32_t segments = 0; segments < kScanSegmentLimit; ++segments) {
    if (ReadByte(cursor) != kMarkerPrefix) return 0;
    SkipByteRun(cursor, kMarkerPrefix);
    const uint8_t code = ReadByte(cursor);
    const uint32_t length = ReadWordBE(cursor);
    if (IsFrameHeader(code)) {
      const uint8_t precision = ReadByte(cursor);
      SkipBytes(cursor, 2);  // lines, which a later segment may give
      const uint16_t samplesPerLine = ReadWordBE(cursor);
      const uint8_t components = ReadByte(cursor);
      return precision >= 2 && precision <= 16 && samplesPerLine != 0 && components != 0 &&
             length == kFixedFrameBytes + kComponentBytes * components;
    }
    if (!IsSegmentBeforeFrame(code) || length < 2) return 0;
    SkipBytes(cursor, length - 2);
  }
  return 0;
}

}  // namespace

int ProbeJpeg(ParmBlock* parm, ProbeCursor* cursor) {
  const Signature signature = ReadSignature(cursor);
  if (signature == Signature::kNone) return 0;
  parm->QueryFound |= VLM_FOUND_PLANES | VLM_FOUND_IMAGE_COUNT;
  parm->Head.biPlanes = 1;
  parm->ImageCount = 1;
  if (signature == Signature::kKeyed) parm->ImageFlags |= VLM_IMAGE_KEYED;
  UnreadBytes(cursor, 4);
  if (ParseJpegMarkers(parm, cursor) == 0) return 0;
  SetRasterSize(parm);
  return 1;
}

// Finds the first start-of-image marker in the data that opens a JPEG stream
// (StartsJpegStream) and reads the stream from its 0xFF under a guard of its
// own. Data with none declines, so the chain ends without a result. A stream
// found this way lies inside other data, which the caller is told, with where
// the stream begins; a caller that asks for images at Front only turns the
// search off.
int ProbeJpegScan(ParmBlock* parm, ProbeCursor* cursor) {
  if (parm->QueryFlags & VLM_QUERY_NO_SCAN) return 0;
  // A pair that opens no stream is passed over; one may start inside it.
  while (SkipPastBytePair(cursor, kMarkerPrefix, kStartOfImage)) {
    if (GuardedProbe(parm, *cursor, StartsJpegStream) == 0) continue;
    UnreadBytes(cursor, 2);
    const uint32_t offset = OffsetFromFront(cursor);
    const int described = GuardedProbe(parm, *cursor, ProbeJpeg);
    if (parm->QueryFound & VLM_FOUND_TYPE) {
      parm->EmbeddedOffset = offset;
      parm->QueryFound |= VLM_FOUND_EMBEDDED_OFFSET;
    }
    return described;
  }
  return 0;
}

}  // namespace query
