// The two places of the chain that recognise JPEG streams: ProbeJpeg at the
// first byte of the image (a start-of-image marker or the toolkit's keyed
// form), and ProbeJpegScan, the last resort, which looks for a
// start-of-image marker anywhere in the data. The marker segments are read
// by ParseJpegMarkers; these add the fields it does not fill.
#include "query/probes/jpeg_markers.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;

enum class Signature { None, StartOfImage, Keyed };

// Tests the four signature bytes and gives up at the first that differs: a
// start-of-image marker followed by any two bytes, or 'K', 'E', 'Y', 0.
Signature ReadSignature(ProbeCursor* cursor) {
  const uint8_t first = ReadByte(cursor);
  if (first == kMarkerPrefix) {
    if (ReadByte(cursor) != kStartOfImage) return Signature::None;
    ReadByte(cursor);
    ReadByte(cursor);
    return Signature::StartOfImage;
  }
  if (first != 'K' || ReadByte(cursor) != 'E' || ReadByte(cursor) != 'Y' || ReadByte(cursor) != 0) {
    return Signature::None;
  }
  return Signature::Keyed;
}

// Rows padded to 32 bits, times the rows. Frames of up to 65535 x 65535
// pixels can have rasters beyond 4 GiB; such a size has no 32-bit value and
// is left unreported rather than reported wrapped.
void SetRasterSize(ParmBlock* parm) {
  const uint64_t bitsPerRow = uint64_t{parm->Head.biBitCount} * static_cast<uint32_t>(parm->Head.biWidth);
  const uint64_t bytesPerRow = ((bitsPerRow + 31) >> 3) & ~uint64_t{3};
  const int64_t height = parm->Head.biHeight;
  const uint64_t size = bytesPerRow * static_cast<uint64_t>(height < 0 ? -height : height);
  if (size > UINT32_MAX) return;
  parm->Head.biSizeImage = static_cast<uint32_t>(size);
  parm->QueryFound |= VLM_FOUND_SIZE_IMAGE;
}

}  // namespace

int ProbeJpeg(ParmBlock* parm, ProbeCursor* cursor) {
  const Signature signature = ReadSignature(cursor);
  if (signature == Signature::None) return 0;
  parm->QueryFound |= VLM_FOUND_PLANES | VLM_FOUND_IMAGE_COUNT;
  parm->Head.biPlanes = 1;
  parm->ImageCount = 1;
  if (signature == Signature::Keyed) parm->ImageFlags |= VLM_IMAGE_KEYED;
  UnreadBytes(cursor, 4);
  if (ParseJpegMarkers(parm, cursor) == 0) return 0;
  SetRasterSize(parm);
  return 1;
}

// Finds the first 0xFF, 0xD8 pair in the whole data present and reads the
// stream from its 0xFF under a guard of its own. Running out before a pair is
// found abandons the scan before anything was identified, so the chain ends
// without a result.
int ProbeJpegScan(ParmBlock* parm, ProbeCursor* cursor) {
  for (;;) {
    SkipPastByte(cursor, kMarkerPrefix);
    uint8_t next = ReadByte(cursor);
    while (next == kMarkerPrefix) next = ReadByte(cursor);
    if (next == kStartOfImage) break;
  }
  UnreadBytes(cursor, 2);
  return GuardedProbe(parm, *cursor, ProbeJpeg);
}
