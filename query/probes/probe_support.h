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

// Reads up to `available` comment bytes into the caller's buffer: as many as
// fit before the NUL (CommentSize - 1), which ends them. Sets CommentLength
// and bit 0x4000, and returns the bytes read; the rest stays unread. Only
// called while comment capture is on.
uint32_t CaptureComment(ParmBlock* parm, ProbeCursor* cursor, uint32_t available);
