// Readers over the circular queue. The data forms one stretch (Front to Rear)
// or, when Front is above Rear, two (Front to End, then Start to Rear). A
// cursor moves to the second stretch at most once; nothing past Rear or
// outside the buffer is ever read.
#include <cstring>

#include "query/probe_cursor.h"

namespace {

[[noreturn]] void RunOutOfData(ProbeCursor* cursor) {
  RejectProbe(cursor, VLM_STATUS_TRUNCATED);
}

uint32_t BytesBeforeLimit(const ProbeCursor* cursor) {
  return cursor->Next < cursor->Limit ? static_cast<uint32_t>(cursor->Limit - cursor->Next) : 0;
}

// True when the cursor is in the last stretch of the data: there is nothing to
// wrap to.
bool InLastStretch(const ProbeCursor* cursor) {
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  return cursor->Limit == queue.Rear || queue.Start == queue.Rear;
}

void MoveToSecondStretch(ProbeCursor* cursor) {
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  cursor->Next = queue.Start;
  cursor->Limit = queue.Rear;
}

// Shared by ReadBytes and SkipBytes: checks that count bytes are present from
// the cursor on, moving to the second stretch if the first runs out. Returns
// the bytes that remain before the wrap (all count when none is needed) and
// leaves the cursor where those bytes start.
uint32_t BytesBeforeWrap(ProbeCursor* cursor, uint32_t count) {
  const uint32_t first = BytesBeforeLimit(cursor);
  if (count <= first) return count;
  if (InLastStretch(cursor)) RunOutOfData(cursor);
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  const uint32_t second = queue.Start < queue.Rear ? static_cast<uint32_t>(queue.Rear - queue.Start) : 0;
  if (count - first > second) RunOutOfData(cursor);
  return first;
}

// The first byte equal to value in [from, to), or null. Eight bytes a step,
// whatever the C library's memchr costs on the platform.
const uint8_t* FindByte(const uint8_t* from, const uint8_t* to, uint8_t value) {
  const uint32_t pattern = 0x01010101u * value;
  while (to - from >= 8) {
    uint32_t low, high;
    memcpy(&low, from, 4);
    memcpy(&high, from + 4, 4);
    low ^= pattern;
    high ^= pattern;
    // Nonzero exactly when one of the eight bytes matched.
    if ((((low - 0x01010101u) & ~low) | ((high - 0x01010101u) & ~high)) & 0x80808080u) break;
    from += 8;
  }
  for (; from < to; ++from) {
    if (*from == value) return from;
  }
  return nullptr;
}

}  // namespace

namespace probe_reader_detail {

uint8_t ReadByteAcrossWrap(ProbeCursor* cursor) {
  if (InLastStretch(cursor)) RunOutOfData(cursor);
  MoveToSecondStretch(cursor);
  if (cursor->Next >= cursor->Limit) RunOutOfData(cursor);
  return *cursor->Next++;
}

void ReadBytesAcrossWrap(ProbeCursor* cursor, uint8_t* dest, uint32_t count) {
  const uint32_t first = BytesBeforeWrap(cursor, count);
  if (first != 0) memcpy(dest, cursor->Next, first);
  cursor->Next += first;
  if (first == count) return;
  MoveToSecondStretch(cursor);
  memcpy(dest + first, cursor->Next, count - first);
  cursor->Next += count - first;
}

void SkipBytesAcrossWrap(ProbeCursor* cursor, uint32_t count) {
  const uint32_t first = BytesBeforeWrap(cursor, count);
  cursor->Next += first;
  if (first == count) return;
  MoveToSecondStretch(cursor);
  cursor->Next += count - first;
}

}  // namespace probe_reader_detail

void SkipPastByte(ProbeCursor* cursor, uint8_t value) {
  for (;;) {
    const uint8_t* found = FindByte(cursor->Next, cursor->Limit, value);
    if (found != nullptr) {
      cursor->Next = found + 1;
      return;
    }
    if (cursor->Next < cursor->Limit) cursor->Next = cursor->Limit;
    // Nothing in this stretch: ReadByte moves on to the second one or runs out.
    if (ReadByte(cursor) == value) return;
  }
}

void UnreadBytes(ProbeCursor* cursor, uint32_t count) {
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  const bool inSecondStretch = queue.Front > queue.Rear && cursor->Limit == queue.Rear;
  if (inSecondStretch) {
    const uint32_t sinceWrap = static_cast<uint32_t>(cursor->Next - queue.Start);
    if (count > sinceWrap) {
      cursor->Limit = queue.End;
      cursor->Next = queue.End - (count - sinceWrap);
      return;
    }
  }
  cursor->Next -= count;
}

void SeekTo(ProbeCursor* cursor, int32_t offset) {
  if (offset < 0) RunOutOfData(cursor);
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  const bool wraps = queue.Front > queue.Rear;
  const uint8_t* firstEnd = wraps ? queue.End : queue.Rear;
  const uint32_t firstLength = queue.Front < firstEnd ? static_cast<uint32_t>(firstEnd - queue.Front) : 0;
  const uint32_t position = static_cast<uint32_t>(offset);
  if (position <= firstLength) {
    cursor->Limit = firstEnd;
    cursor->Next = queue.Front + position;
    return;
  }
  if (!wraps) RunOutOfData(cursor);
  const uint32_t intoSecond = position - firstLength;
  const uint32_t secondLength = queue.Start < queue.Rear ? static_cast<uint32_t>(queue.Rear - queue.Start) : 0;
  if (intoSecond > secondLength) RunOutOfData(cursor);
  cursor->Limit = queue.Rear;
  cursor->Next = queue.Start + intoSecond;
}
