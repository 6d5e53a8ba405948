// The JPEG marker parser: walks the marker segments of a JPEG stream (or of
// the toolkit's keyed form) up to the first start-of-scan and fills the image
// description from the frame header (of any kind: every one has the same
// layout), the JFIF density, the comment, the Exif mark and the toolkit's own
// APP1 segment.
//
// Every segment is handled through its remaining length, a signed count that
// is checked before each fixed-size read, so no field is taken from beyond the
// segment that declares it and every skip is of a count that is not negative.
#include "query/probes/jpeg_markers.h"

#include "query/probes/probe_support.h"

namespace query {

namespace {

enum : uint8_t {
  kMarkerPrefix = 0xFF,
  kStartOfImage = 0xD8,
  kStartOfScan = 0xDA,
  kStuffedZero = 0x00,
  kApp0 = 0xE0,
  kApp1 = 0xE1,
  kComment = 0xFE,
  kFrameBaseline = 0xC0,
  kFrameExtended = 0xC1,
  kFrameProgressive = 0xC2,
  kFrameLossless = 0xC3,
  kFrameB9 = 0xB9,
  kFrameJpegLs = 0xF7,
  // Frame kinds without a code of their own: differential (hierarchical)
  // sequential, progressive and lossless with Huffman coding, and the same
  // four kinds without and with differences under arithmetic coding.
  kFrameDifferentialSequential = 0xC5,
  kFrameDifferentialProgressive = 0xC6,
  kFrameDifferentialLossless = 0xC7,
  kFrameArithmeticSequential = 0xC9,
  kFrameArithmeticProgressive = 0xCA,
  kFrameArithmeticLossless = 0xCB,
  kFrameArithmeticDifferentialSequential = 0xCD,
  kFrameArithmeticDifferentialProgressive = 0xCE,
  kFrameArithmeticDifferentialLossless = 0xCF,
};

// Lossless frames of the kinds without a code of their own: their precisions
// and component counts follow the lossless rules.
bool IsOtherLosslessFrame(uint8_t code) {
  return code == kFrameDifferentialLossless || code == kFrameArithmeticLossless ||
         code == kFrameArithmeticDifferentialLossless;
}

// The units byte of a JFIF density.
enum : uint8_t { kDotsPerInch = 1, kDotsPerCentimetre = 2 };

// A JFIF segment shorter than this carries no density.
constexpr int32_t kShortestJfifBody = 14;

// State of one run over a stream.
struct MarkerRun {
  int32_t Remaining = 0;  // bytes left in the current segment; never negative between steps
  bool Lossless = false;  // a lossless frame header (0xC3) was seen
  bool JpegLs = false;    // a JPEG-LS frame header (0xF7) was seen
};

[[noreturn]] void RejectStream(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }

// Takes count bytes of the current segment for fields about to be read;
// a segment too short for them is invalid.
void ClaimSegmentBytes(ProbeCursor* cursor, MarkerRun* run, int32_t count) {
  if (run->Remaining < count) RejectStream(cursor);
  run->Remaining -= count;
}

// Sets the remaining length from a segment length that counts its own two bytes.
void StartSegment(ProbeCursor* cursor, MarkerRun* run, uint32_t length) {
  run->Remaining = static_cast<int32_t>(length) - 2;
  if (run->Remaining < 0) RejectStream(cursor);
}

void SkipRestOfSegment(ProbeCursor* cursor, MarkerRun* run) {
  SkipBytes(cursor, static_cast<uint32_t>(run->Remaining));
  run->Remaining = 0;
}

bool SameFour(const uint8_t* bytes, char a, char b, char c, char d) {
  return bytes[0] == static_cast<uint8_t>(a) && bytes[1] == static_cast<uint8_t>(b) &&
         bytes[2] == static_cast<uint8_t>(c) && bytes[3] == static_cast<uint8_t>(d);
}

// Densities of at most 65535 dots keep both products far inside 32 bits.
// The density is carried to the caller without a QueryFound bit.
void ReadDensity(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run, uint8_t units) {
  if (units != kDotsPerInch && units != kDotsPerCentimetre) return;
  const int32_t horizontal = ReadWordBE(cursor);
  const int32_t vertical = ReadWordBE(cursor);
  if (units == kDotsPerInch) {
    parm->Head.biXPelsPerMeter = horizontal * 10000 / 254;
    parm->Head.biYPelsPerMeter = vertical * 10000 / 254;
  } else {
    parm->Head.biXPelsPerMeter = horizontal * 100;
    parm->Head.biYPelsPerMeter = vertical * 100;
  }
  run->Remaining -= 4;
}

// The keyed form's first segment: an ignored byte, a one-byte length, then
// seven bytes before the units byte and the densities.
void ReadKeyedFirstSegment(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  ReadByte(cursor);
  StartSegment(cursor, run, ReadByte(cursor));
  if (run->Remaining >= kShortestJfifBody) {
    SkipBytes(cursor, 7);
    const uint8_t units = ReadByte(cursor);
    run->Remaining -= 8;
    ReadDensity(parm, cursor, run, units);
  }
  SkipRestOfSegment(cursor, run);
}

// An APP0 segment right after the start-of-image marker; only a JFIF one is read.
void ReadFirstApp0(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  StartSegment(cursor, run, ReadWordBE(cursor));
  if (run->Remaining >= kShortestJfifBody) {
    uint8_t identifier[5];
    ReadBytes(cursor, identifier, sizeof identifier);
    run->Remaining -= 5;
    if (SameFour(identifier, 'J', 'F', 'I', 'F') && identifier[4] == 0) {
      ReadByte(cursor);  // version major
      ReadByte(cursor);  // version minor
      const uint8_t units = ReadByte(cursor);
      run->Remaining -= 3;
      ReadDensity(parm, cursor, run, units);
    }
  }
  SkipRestOfSegment(cursor, run);
}

uint32_t HorizontalFactor(uint8_t sampling) { return sampling >> 4; }
uint32_t VerticalFactor(uint8_t sampling) { return sampling & 0x0Fu; }

// The sampling code of components 1 to 3: one of the four common patterns,
// else all six factors packed in 5-bit fields.
uint32_t SamplingCode(uint8_t first, uint8_t second, uint8_t third) {
  if (second == 0x11 && third == 0x11) {
    if (first == 0x11) return 0;
    if (first == 0x21) return 1;
    if (first == 0x12) return 3;
    if (first == 0x22) return 2;
  }
  return HorizontalFactor(first) << 27 | VerticalFactor(first) << 22 | HorizontalFactor(second) << 17 |
         VerticalFactor(second) << 12 | HorizontalFactor(third) << 7 | VerticalFactor(third) << 2;
}

enum class FrameComponents { kInvalid, kSingle, kSampled };

// The precision and component counts this query describes, by kind of frame.
FrameComponents ClassifyFrame(const MarkerRun& run, uint8_t code, uint8_t precision, uint8_t components) {
  if (run.Lossless || run.JpegLs || IsOtherLosslessFrame(code)) {
    if (components == 1 && precision <= 16) return FrameComponents::kSingle;
    if (components == 3 && precision == 8) return FrameComponents::kSampled;
    return FrameComponents::kInvalid;
  }
  if (precision == 8 && components == 1) return FrameComponents::kSingle;
  if (precision == 8 && (components == 3 || components == 4)) return FrameComponents::kSampled;
  if (precision == 12 && components == 1) return FrameComponents::kSingle;
  return FrameComponents::kInvalid;
}

// Component entries: identifier, sampling, table selector. Only the
// first three components are examined; a fourth is skipped with the segment.
void ReadSampling(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  ClaimSegmentBytes(cursor, run, 8);
  ReadByte(cursor);
  const uint8_t first = ReadByte(cursor);
  ReadByte(cursor);
  ReadByte(cursor);
  const uint8_t second = ReadByte(cursor);
  ReadByte(cursor);
  ReadByte(cursor);
  const uint8_t third = ReadByte(cursor);
  parm->JpegSampling = SamplingCode(first, second, third);
}

void ReadFrameHeader(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run, uint8_t code) {
  switch (code) {
    case kFrameProgressive: parm->Head.biCompression = VLM_TYPE_PJPG; break;
    case kFrameB9: parm->Head.biCompression = VLM_TYPE_JPGE; break;
    case kFrameLossless:
      parm->Head.biCompression = VLM_TYPE_JPGL;
      run->Lossless = true;
      break;
    case kFrameJpegLs:
      parm->Head.biCompression = VLM_TYPE_JLS;
      run->JpegLs = true;
      break;
    default: break;  // the other kinds keep the code they had
  }
  ClaimSegmentBytes(cursor, run, 6);
  const uint8_t precision = ReadByte(cursor);
  const uint16_t lines = ReadWordBE(cursor);
  const uint16_t samplesPerLine = ReadWordBE(cursor);
  const uint8_t components = ReadByte(cursor);
  // A frame of 0 lines leaves the height to a DNL segment after the first
  // scan, beyond what the query reads: the height is then not known.
  parm->QueryFound |= VLM_FOUND_WIDTH | VLM_FOUND_BIT_COUNT | (lines != 0 ? VLM_FOUND_HEIGHT : 0);
  parm->Head.biWidth = samplesPerLine;
  parm->Head.biHeight = -static_cast<int32_t>(lines);
  parm->Head.biBitCount = static_cast<uint16_t>(components * precision);
  switch (ClassifyFrame(*run, code, precision, components)) {
    case FrameComponents::kSingle: parm->JpegSampling = 0; break;
    case FrameComponents::kSampled: ReadSampling(parm, cursor, run); break;
    case FrameComponents::kInvalid: RejectStream(cursor);
  }
}

// The toolkit's APP1 body after its identifier: version, two carried bytes,
// orientation; from version 2 on, eight skipped bytes, the colour counts and
// a palette of three bytes per entry.
void ReadToolkitApp1(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  if (run->Remaining < 4) return;
  parm->ExtVersion = ReadByte(cursor);
  parm->VlmApp1A = ReadByte(cursor);
  parm->VlmApp1B = ReadByte(cursor);
  parm->Orientation = ReadByte(cursor) ^ 1u;
  run->Remaining -= 4;
  parm->QueryFound |= VLM_FOUND_VLM_APP1;
  if (parm->ExtVersion < 2 || run->Remaining < 12) return;
  SkipBytes(cursor, 8);
  parm->Head.biClrUsed = ReadWordLE(cursor);
  parm->Head.biClrImportant = ReadWordLE(cursor);
  run->Remaining -= 12;
  parm->QueryFound |= VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;
  if (!IsWanted(parm, VLM_FOUND_COLOR_TABLE) || parm->Head.biClrUsed == 0) return;
  // At most 65535 entries: three bytes each stay far inside 32 bits.
  if (run->Remaining < static_cast<int32_t>(3 * parm->Head.biClrUsed)) RejectStream(cursor);
  const uint32_t stored =
      parm->Head.biClrUsed < VLM_COLOR_TABLE_ENTRIES ? parm->Head.biClrUsed : VLM_COLOR_TABLE_ENTRIES;
  for (uint32_t entry = 0; entry < stored; ++entry) {
    VlmRgbQuad& quad = parm->ColorTable[entry];
    quad.rgbBlue = ReadByte(cursor);
    quad.rgbGreen = ReadByte(cursor);
    quad.rgbRed = ReadByte(cursor);
    quad.rgbReserved = 0;
  }
  run->Remaining -= static_cast<int32_t>(3 * stored);
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

// Exif data is only noticed: the two zero bytes after "Exif" mark it.
void ReadExifMark(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  if (run->Remaining < 2) return;
  const uint8_t first = ReadByte(cursor);
  const uint8_t second = ReadByte(cursor);
  run->Remaining -= 2;
  if (first == 0 && second == 0) parm->QueryFlags |= VLM_QUERY_EXIF;
}

void ReadApp1(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  if (run->Remaining < 4) return;
  uint8_t identifier[4];
  ReadBytes(cursor, identifier, sizeof identifier);
  run->Remaining -= 4;
  if (SameFour(identifier, 'V', 'L', 'M', '\0')) {
    ReadToolkitApp1(parm, cursor, run);
  } else if (SameFour(identifier, 'E', 'x', 'i', 'f')) {
    ReadExifMark(parm, cursor, run);
  }
}

// Each comment segment replaces the one before.
void ReadComment(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  if (!CommentCaptureOn(parm)) return;
  run->Remaining -= static_cast<int32_t>(CaptureComment(parm, cursor, static_cast<uint32_t>(run->Remaining)));
}

// Fill bytes (0xFF) before a code are passed over, and so is a stuffed zero.
uint8_t NextMarkerCode(ProbeCursor* cursor) {
  for (;;) {
    while (ReadByte(cursor) != kMarkerPrefix) {
    }
    uint8_t code = ReadByte(cursor);
    while (code == kMarkerPrefix) code = ReadByte(cursor);
    if (code != kStuffedZero) return code;
  }
}

// Only a lossless stream's first scan header is read, for its point transform.
int FinishAtStartOfScan(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run) {
  if (!run->Lossless) return 1;
  StartSegment(cursor, run, ReadWordBE(cursor));
  if (run->Remaining < 1) RejectStream(cursor);
  const uint8_t components = ReadByte(cursor);
  if (run->Remaining < 2 * components + 4) RejectStream(cursor);
  SkipBytes(cursor, 2u * components);
  ReadByte(cursor);  // start of selection
  ReadByte(cursor);  // end of selection
  parm->LosslessPt = ReadByte(cursor);
  return 1;
}

void HandleSegment(ParmBlock* parm, ProbeCursor* cursor, MarkerRun* run, uint8_t code) {
  switch (code) {
    case kFrameBaseline:
    case kFrameExtended:
    case kFrameProgressive:
    case kFrameLossless:
    case kFrameB9:
    case kFrameJpegLs:
    case kFrameDifferentialSequential:
    case kFrameDifferentialProgressive:
    case kFrameDifferentialLossless:
    case kFrameArithmeticSequential:
    case kFrameArithmeticProgressive:
    case kFrameArithmeticLossless:
    case kFrameArithmeticDifferentialSequential:
    case kFrameArithmeticDifferentialProgressive:
    case kFrameArithmeticDifferentialLossless: ReadFrameHeader(parm, cursor, run, code); break;
    case kApp1: ReadApp1(parm, cursor, run); break;
    case kComment: ReadComment(parm, cursor, run); break;
    default: break;
  }
}

}  // namespace

int ParseJpegMarkers(ParmBlock* parm, ProbeCursor* cursor) {
  uint8_t signature[4];
  ReadBytes(cursor, signature, sizeof signature);
  const bool keyed = SameFour(signature, 'K', 'E', 'Y', '\0');
  if (!keyed && !(signature[0] == kMarkerPrefix && signature[1] == kStartOfImage)) RejectStream(cursor);
  IdentifyImage(parm, VLM_TYPE_JPEG);

  MarkerRun run;
  if (keyed) {
    ReadKeyedFirstSegment(parm, cursor, &run);
  } else if (signature[2] == kMarkerPrefix && signature[3] == kApp0) {
    ReadFirstApp0(parm, cursor, &run);
  } else {
    UnreadBytes(cursor, 2);
  }

  for (;;) {
    const uint8_t code = NextMarkerCode(cursor);
    if (code == kStartOfScan) return FinishAtStartOfScan(parm, cursor, &run);
    StartSegment(cursor, &run, ReadWordBE(cursor));
    HandleSegment(parm, cursor, &run, code);
    SkipRestOfSegment(cursor, &run);
  }
}

}  // namespace query
