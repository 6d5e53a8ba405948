#include "query/probes/probe_support.h"

uint32_t CaptureComment(ParmBlock* parm, ProbeCursor* cursor, uint32_t available) {
  const uint32_t room = static_cast<uint32_t>(parm->CommentSize) - 1;
  const uint32_t length = available < room ? available : room;
  ReadBytes(cursor, reinterpret_cast<uint8_t*>(parm->Comment), length);
  parm->Comment[length] = '\0';
  parm->CommentLength = length;
  parm->QueryFound |= VLM_FOUND_COMMENT;
  return length;
}
