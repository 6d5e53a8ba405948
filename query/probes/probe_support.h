// Small pieces every probe uses to report what it found.
#pragma once

#include "query/probe_cursor.h"

// Records the image-type code and marks the image identified: from here on a
// failure of the probe is the caller's answer and the chain stops.
inline void IdentifyImage(ParmBlock* parm, uint32_t code) {
  parm->Head.biCompression = code;
  parm->QueryFound |= VLM_FOUND_TYPE;
}

inline bool IsWanted(const ParmBlock* parm, uint32_t bit) { return (parm->QueryWanted & bit) != 0; }

// Comment capture is on when the caller gave a buffer with room.
inline bool CommentCaptureOn(const ParmBlock* parm) {
  return parm->CommentSize > 0 && parm->Comment != nullptr;
}

// The QueryFound bits of a header filled from Head's width to its important
// colours, with ImageCount: the set the simple formats report.
constexpr uint32_t kFoundPlainHeader = 0x267E;

// biSizeImage for a raster of `bytes` bytes; 0 ("not given", as in a Windows
// bitmap) when the size does not fit in the 32-bit field.
inline uint32_t ImageSizeField(uint64_t bytes) {
  return bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0;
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
