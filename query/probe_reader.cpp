// Readers over the circular queue. The data forms one stretch (Front to Rear)
// or, when Front is above Rear, two (Front to End, then Start to Rear). A
// cursor moves to the second stretch at most once; nothing past Rear or
// outside the buffer is ever read.
#include <cstring>

#include "query/byte_search.h"
#include "query/probe_cursor.h"

namespace query {

using probe_reader_detail::FirstStretchEnd;
using probe_reader_detail::FirstStretchLength;
using probe_reader_detail::SecondStretchLength;
using probe_reader_detail::Wraps;

namespace {

[[noreturn]] void RunOutOfData(ProbeCursor* cursor) { RejectProbe(cursor, ShortageStatus(cursor->Parm)); }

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
  if (count - first > SecondStretchLength(cursor->Parm->InputQueue)) RunOutOfData(cursor);
  return first;
}

}  // namespace

namespace probe_reader_detail {

#if defined(VLM_PROBE_READ_COUNTING)
uint64_t gBytesTaken = 0;
#endif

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

bool SkipPastBytePair(ProbeCursor* cursor, uint8_t first, uint8_t second) {
  for (;;) {
    if (cursor->Next < cursor->Limit) {
      const uint8_t* found = FindBytePair(cursor->Next, cursor->Limit, first, second);
      if (found != nullptr) {
        probe_reader_detail::CountTaken(static_cast<uint32_t>(found + 2 - cursor->Next));
        cursor->Next = found + 2;
        return true;
      }
      // Only the stretch's last byte may still open a pair, across the wrap.
      probe_reader_detail::CountTaken(static_cast<uint32_t>(cursor->Limit - 1 - cursor->Next));
      cursor->Next = cursor->Limit - 1;
    }
    // Byte by byte from here: ReadByte moves on to the second stretch.
    if (AtEndOfData(cursor)) return false;
    uint8_t byte = ReadByte(cursor);
    while (byte == first) {
      if (AtEndOfData(cursor)) return false;
      byte = ReadByte(cursor);
      if (byte == second) return true;
    }
  }
}

bool probe_reader_detail::SkipByteRunAcrossFill(ProbeCursor* cursor, uint8_t value) {
  for (;;) {
    if (cursor->Next < cursor->Limit) {
      const uint8_t* found = FindByteOtherThan(cursor->Next, cursor->Limit, value);
      if (found != nullptr) {
        probe_reader_detail::CountTaken(static_cast<uint32_t>(found - cursor->Next));
        cursor->Next = found;
        return true;
      }
      probe_reader_detail::CountTaken(static_cast<uint32_t>(cursor->Limit - cursor->Next));
      cursor->Next = cursor->Limit;
    }
    if (AtEndOfData(cursor)) return false;
    // ReadByte moves on to the second stretch.
    if (ReadByte(cursor) != value) {
      UnreadBytes(cursor, 1);
      return true;
    }
  }
}

void UnreadBytes(ProbeCursor* cursor, uint32_t count) {
  probe_reader_detail::CountTaken(1);
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  const bool inSecondStretch = Wraps(queue) && cursor->Limit == queue.Rear;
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
  probe_reader_detail::CountTaken(1);
  if (offset < 0) RunOutOfData(cursor);
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  const uint32_t firstLength = FirstStretchLength(queue);
  const uint32_t position = static_cast<uint32_t>(offset);
  if (position <= firstLength) {
    cursor->Limit = FirstStretchEnd(queue);
    cursor->Next = queue.Front + position;
    return;
  }
  if (!Wraps(queue)) RunOutOfData(cursor);
  const uint32_t intoSecond = position - firstLength;
  if (intoSecond > SecondStretchLength(queue)) RunOutOfData(cursor);
  cursor->Limit = queue.Rear;
  cursor->Next = queue.Start + intoSecond;
}

bool AtEndOfData(const ProbeCursor* cursor) {
  if (cursor->Next < cursor->Limit) return false;
  return InLastStretch(cursor) || SecondStretchLength(cursor->Parm->InputQueue) == 0;
}

}  // namespace query
