// The toolkit's own chunked container ("VLM2"): a file header chunk, then
// chunks describing the raster (type, bitmap header, pixel layout,
// orientation, comment, palette) up to an end-of-header chunk or the raster
// data itself. A JPEG raster, or one of no declared type, is described by
// running the probe chain on it; JPEG codes then become the container's own.
//
// The chain run on the raster is the one the query was given, carried by the
// cursor. It has no container probe, so a container embedded in a
// container's raster is never parsed as one: the nesting is one level deep
// at most.
#include <cstring>

#include "query/probe_chain.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

enum : uint8_t {
  kChunkFileHeader = 1,
  kChunkSkippedWithMinimum = 4,
  kChunkType = 5,
  kChunkRaster = 6,
  kChunkUnsupportedA = 7,
  kChunkUnsupportedB = 8,
  kChunkEndOfHeader = 12,
  kChunkPixelLayout = 19,
  kChunkBitmapHeader = 20,
  kChunkOrientation = 21,
  kChunkComment = 22,
  kChunkPalette = 25,
};

// Minimum body lengths.
constexpr uint32_t kFileHeaderMinimum = 8;
constexpr uint32_t kSkippedMinimum = 6;
constexpr uint32_t kTypeChunkSize = 8;
constexpr uint32_t kPixelLayoutSize = 16;
constexpr uint32_t kBitmapHeaderSize = 40;
constexpr uint32_t kOrientationSize = 2;
constexpr uint32_t kPaletteHeaderSize = 4;

// Each chunk starts with its type byte and its 32-bit body length.
constexpr uint32_t kChunkPrefixSize = 5;

constexpr uint16_t kHeaderKeyed = 0x2;
constexpr uint16_t kHeaderUnsupported = 0x4;
constexpr uint16_t kTypeInvalid = 0x1;
constexpr uint16_t kTypeKeyed = 0x10;
constexpr uint16_t kTypeUnsupported = 0x20 | 0x40;

// Palette entries from index 0 are at most 256; appended ones fill ColorTable.
constexpr uint32_t kFirstPaletteLimit = 256;

// A pixel layout reports the Head fields it sets and RawLayout, which it fills.
constexpr uint32_t kPixelLayoutFound = VLM_FOUND_SIZE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES |
                                       VLM_FOUND_BIT_COUNT | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_RAW_LAYOUT;
constexpr uint32_t kPaletteCountsFound = VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;

// What one run remembers between chunks.
struct ContainerRun {
  bool TypeSeen;
  bool OrientationSeen;
  uint32_t Orientation;
  bool PaletteSeen;
  uint32_t ColorsUsed;
  uint32_t ColorsImportant;
  bool Keyed;
};

[[noreturn]] void RejectContainer(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }
[[noreturn]] void RejectUnsupported(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_UNSUPPORTED_FEATURE); }

// The body length plus the chunk's prefix, in 32 bits, against the minimum
// plus the prefix: a length whose end wraps 32-bit offsets counts as short.
void RequireBody(ProbeCursor* cursor, uint32_t length, uint32_t minimum) {
  if (static_cast<uint32_t>(length + kChunkPrefixSize) < minimum + kChunkPrefixSize) RejectContainer(cursor);
}

bool ReadMagic(ProbeCursor* cursor) {
  return ReadByte(cursor) == 'V' && ReadByte(cursor) == 'L' && ReadByte(cursor) == 'M' && ReadByte(cursor) == '2';
}

// The JPEG codes of an embedded stream, as the container names them. A
// lossless stream is renamed only at the raster data.
void GiveContainerCode(ParmBlock* parm, bool renameLossless) {
  uint32_t& code = parm->Head.biCompression;
  if (code == VLM_TYPE_JPGE) {
    code = VLM_TYPE_VM2E;
  } else if (code == VLM_TYPE_JPEG) {
    code = VLM_TYPE_VM2J;
  } else if (code == VLM_TYPE_PJPG) {
    code = VLM_TYPE_VM2P;
  } else if (renameLossless && code == VLM_TYPE_JPGL) {
    code = VLM_TYPE_LJPG;
  }
}

bool IsContainerJpegCode(uint32_t code) {
  return code == VLM_TYPE_VM2J || code == VLM_TYPE_VM2E || code == VLM_TYPE_VM2P || code == VLM_TYPE_LJPG;
}

// Codes whose bitmap header keeps the bottom-up row order of a positive height.
bool KeepsPositiveHeight(uint32_t code) {
  return code == 0 || code == 1 || code == 2 || code == VLM_FOURCC('O', 'S', '2', 'U') ||
         code == VLM_FOURCC('V', 'L', 'M', 'L');
}

// Unsigned arithmetic: a height of -2^31 has no positive form and stays as it is.
int32_t PositiveHeight(int32_t height) {
  return static_cast<int32_t>(height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height));
}

int32_t NegativeHeight(int32_t height) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(PositiveHeight(height)));
}

void RestorePaletteCounts(ParmBlock* parm, const ContainerRun& run) {
  if (!run.PaletteSeen) return;
  parm->Head.biClrUsed = run.ColorsUsed;
  parm->Head.biClrImportant = run.ColorsImportant;
}

// The facts an embedded probe may have overwritten, and the keyed mark.
void FinishDescription(ParmBlock* parm, const ContainerRun& run) {
  if (run.OrientationSeen) parm->Orientation = run.Orientation;
  if (run.Keyed) parm->ImageFlags |= VLM_IMAGE_KEYED;
}

void ReadFileHeader(ProbeCursor* cursor, ContainerRun* run) {
  if (ReadByte(cursor) != kChunkFileHeader) RejectContainer(cursor);
  const uint32_t length = ReadDwordLE(cursor);
  RequireBody(cursor, length, kFileHeaderMinimum);
  ReadWordLE(cursor);  // carried by the file, not described
  const uint16_t flags = ReadWordLE(cursor);
  if (flags & kHeaderUnsupported) RejectUnsupported(cursor);
  run->Keyed = (flags & kHeaderKeyed) != 0;
  SkipBytes(cursor, length - 4);
}

// The container is identified at its type chunk, before the type flags are
// checked, so that a flag it rejects reaches the caller as the container's
// answer rather than sending the chain over the file. The chunk is read whole
// first: one cut short leaves no code behind.
uint32_t ReadTypeChunk(ParmBlock* parm, ProbeCursor* cursor, ContainerRun* run) {
  if (run->TypeSeen) RejectContainer(cursor);
  const uint32_t code = ReadDwordLE(cursor);
  const uint16_t version = ReadWordLE(cursor);
  const uint16_t flags = ReadWordLE(cursor);
  parm->Head.biCompression = code;
  parm->ContainerVersion = version;
  parm->ExtVersion = version;
  GiveContainerCode(parm, false);
  parm->QueryFound |= VLM_FOUND_TYPE;
  if (flags & kTypeInvalid) RejectContainer(cursor);
  if (flags & kTypeUnsupported) RejectUnsupported(cursor);
  run->TypeSeen = true;
  run->Keyed = (flags & kTypeKeyed) != 0;
  return kTypeChunkSize;
}

// Head has the file's little-endian layout, so the 40 bytes go straight in;
// ReadBytes checks the whole count before it writes any of them.
uint32_t ReadBitmapHeader(ParmBlock* parm, ProbeCursor* cursor, const ContainerRun& run) {
  const uint32_t code = parm->Head.biCompression;
  ReadBytes(cursor, reinterpret_cast<uint8_t*>(&parm->Head), kBitmapHeaderSize);
  RestorePaletteCounts(parm, run);
  parm->Head.biCompression = code;
  parm->Head.biHeight =
      KeepsPositiveHeight(code) ? PositiveHeight(parm->Head.biHeight) : NegativeHeight(parm->Head.biHeight);
  // Every Head field, the type code's bit included.
  parm->QueryFound |= kFoundWholeHead;
  return kBitmapHeaderSize;
}

// RawLayout has the chunk's little-endian layout. The product of a 16-bit
// signed row size and a 16-bit height always fits 32 signed bits.
uint32_t ReadPixelLayout(ParmBlock* parm, ProbeCursor* cursor) {
  ReadBytes(cursor, reinterpret_cast<uint8_t*>(&parm->RawLayout), kPixelLayoutSize);
  const VlmRawLayout& layout = parm->RawLayout;
  const int32_t height = layout.Height;
  parm->Head.biWidth = layout.Width;
  parm->Head.biHeight = (layout.RowOrder & 1) ? -height : height;
  parm->Head.biBitCount = layout.BitsPerPixel;
  parm->Head.biPlanes = 1;
  parm->Head.biSize = sizeof parm->Head;
  parm->Head.biSizeImage = static_cast<uint32_t>(int32_t{layout.BytesPerRow} * height);
  parm->QueryFound |= kPixelLayoutFound;
  return kPixelLayoutSize;
}

uint32_t ReadOrientation(ParmBlock* parm, ProbeCursor* cursor, ContainerRun* run) {
  run->Orientation = ReadWordLE(cursor);
  run->OrientationSeen = true;
  parm->Orientation = run->Orientation;
  return kOrientationSize;
}

// Stored only when the caller asked for the comment. The text ends at its
// first NUL, or with the bytes that fit the buffer.
uint32_t ReadComment(ParmBlock* parm, ProbeCursor* cursor, uint32_t length) {
  if (!IsWanted(parm, VLM_FOUND_COMMENT) || !CommentCaptureOn(parm)) return 0;
  const uint32_t copied = CaptureComment(parm, cursor, length);
  const void* nul = memchr(parm->Comment, '\0', copied);
  if (nul != nullptr) parm->CommentLength = static_cast<uint32_t>(static_cast<const char*>(nul) - parm->Comment);
  return copied;
}

// A palette from index 0 replaces the colours; one from any other index
// appends its entries after the important colours. Entries are stored only
// inside ColorTable, and only from bytes of this chunk's body: a body too
// short for the entries to be stored is invalid.
uint32_t ReadPalette(ParmBlock* parm, ProbeCursor* cursor, ContainerRun* run, uint32_t length) {
  const uint16_t firstIndex = ReadWordLE(cursor);
  const uint16_t count = ReadWordLE(cursor);
  if (count == 0) return kPaletteHeaderSize;
  uint32_t start = 0;
  if (firstIndex == 0) {
    parm->Head.biClrUsed = count < kFirstPaletteLimit ? count : kFirstPaletteLimit;
    parm->Head.biClrImportant = parm->Head.biClrUsed;
  } else {
    start = parm->Head.biClrImportant;
    const uint64_t used = uint64_t{count} + start;
    parm->Head.biClrUsed = used < VLM_COLOR_TABLE_ENTRIES ? static_cast<uint32_t>(used) : VLM_COLOR_TABLE_ENTRIES;
  }
  uint32_t consumed = kPaletteHeaderSize;
  if (IsWanted(parm, VLM_FOUND_COLOR_TABLE)) {
    const uint32_t end = parm->Head.biClrUsed;
    const uint32_t stored = end > start ? end - start : 0;  // at most 272
    if (length - kPaletteHeaderSize < 3 * stored) RejectContainer(cursor);
    for (uint32_t entry = start; entry < end; ++entry) {
      VlmRgbQuad& quad = parm->ColorTable[entry];
      quad.rgbBlue = ReadByte(cursor);
      quad.rgbGreen = ReadByte(cursor);
      quad.rgbRed = ReadByte(cursor);
      quad.rgbReserved = 0;
    }
    consumed += 3 * stored;
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
  }
  parm->QueryFound |= kPaletteCountsFound;
  run->PaletteSeen = true;
  run->ColorsUsed = parm->Head.biClrUsed;
  run->ColorsImportant = parm->Head.biClrImportant;
  return consumed;
}

int FinishAtEndOfHeader(ParmBlock* parm, ProbeCursor* cursor, const ContainerRun& run) {
  if (!run.TypeSeen) RejectContainer(cursor);
  GiveContainerCode(parm, false);
  FinishDescription(parm, run);
  ReportSingleImage(parm);
  return 1;
}

// Runs the query's chain on the raster and returns its result. An embedded
// image that no probe identifies leaves the container unidentified.
int DescribeEmbeddedRaster(ParmBlock* parm, ProbeCursor* cursor, const ContainerRun& run) {
  parm->QueryFound &= ~static_cast<uint32_t>(VLM_FOUND_TYPE);
  const int described = RunProbeChain(parm, *cursor);
  if ((parm->QueryFound & VLM_FOUND_TYPE) == 0) RejectContainer(cursor);
  RestorePaletteCounts(parm, run);
  return described;
}

// An embedded image whose probe identified it and then failed (cut short,
// rejected) fails the container with that probe's status, once the
// container's code and orientation are in place: the caller never sees a
// success that carries a failure status.
int FinishAtRaster(ParmBlock* parm, ProbeCursor* cursor, ContainerRun* run) {
  if (parm->Head.biCompression == VLM_TYPE_LJPG) parm->Head.biHeight = NegativeHeight(parm->Head.biHeight);
  ProbeCursor look = *cursor;
  const uint8_t first = ReadByte(&look);
  run->Keyed = first == 'K' || first == 'Y';
  int described = 1;
  if (!run->Keyed && (!run->TypeSeen || IsContainerJpegCode(parm->Head.biCompression))) {
    described = DescribeEmbeddedRaster(parm, cursor, *run);
  }
  GiveContainerCode(parm, true);
  FinishDescription(parm, *run);
  ReportSingleImage(parm);
  if (described == 0) {
    RejectProbe(cursor, parm->Status != VLM_STATUS_OK ? parm->Status : VLM_STATUS_INVALID_HEADER);
  }
  return 1;
}

// Reads chunk after chunk until the raster data or the end of the header;
// every other way out is an abandonment.
int ReadChunks(ParmBlock* parm, ProbeCursor* cursor, ContainerRun* run) {
  for (;;) {
    const uint8_t type = ReadByte(cursor);
    const uint32_t length = ReadDwordLE(cursor);
    uint32_t consumed = 0;
    switch (type) {
      case 0:
      case kChunkFileHeader: RejectContainer(cursor);
      case kChunkSkippedWithMinimum: RequireBody(cursor, length, kSkippedMinimum); break;
      case kChunkType:
        RequireBody(cursor, length, kTypeChunkSize);
        consumed = ReadTypeChunk(parm, cursor, run);
        break;
      case kChunkRaster: return FinishAtRaster(parm, cursor, run);
      case kChunkUnsupportedA:
      case kChunkUnsupportedB: RejectUnsupported(cursor);
      case kChunkEndOfHeader: return FinishAtEndOfHeader(parm, cursor, *run);
      case kChunkPixelLayout:
        RequireBody(cursor, length, kPixelLayoutSize);
        consumed = ReadPixelLayout(parm, cursor);
        break;
      case kChunkBitmapHeader:
        RequireBody(cursor, length, kBitmapHeaderSize);
        consumed = ReadBitmapHeader(parm, cursor, *run);
        break;
      case kChunkOrientation:
        RequireBody(cursor, length, kOrientationSize);
        consumed = ReadOrientation(parm, cursor, run);
        break;
      case kChunkComment:
        RequireBody(cursor, length, 0);
        consumed = ReadComment(parm, cursor, length);
        break;
      case kChunkPalette:
        RequireBody(cursor, length, kPaletteHeaderSize);
        consumed = ReadPalette(parm, cursor, run, length);
        break;
      default: break;  // carried by the file, not described
    }
    SkipBytes(cursor, length - consumed);
  }
}

}  // namespace

int ProbeContainer(ParmBlock* parm, ProbeCursor* cursor) {
  parm->Status = VLM_STATUS_OK;
  if (!ReadMagic(cursor)) return 0;
  ContainerRun run = {};
  ReadFileHeader(cursor, &run);
  return ReadChunks(parm, cursor, &run);
}

}  // namespace query
