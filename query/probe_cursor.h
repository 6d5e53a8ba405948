// The probe reader: a cursor over the caller's circular input queue, readers
// that handle the wrap from End to Start, and the way out of a probe.
//
// Only these readers compare against the data limit; probes read every field
// through them. A reader that runs out of data records the status of a
// shortage (ShortageStatus) and abandons the probe, which resumes in the
// GuardedProbe that ran it. Any function taking a ProbeCursor may therefore
// not return: code that calls one must own nothing (no allocation, no locals
// with destructors).
#pragma once

#include <csetjmp>
#include <cstdint>

#include "zuzu20.h"

namespace query {

// Where an abandoned probe resumes: the guard's saved context. gcc builds
// (the library itself, on both platforms) use the compiler's own pair, which
// saves only the frame and stack pointers and the resume address; clang
// (the fuzzing build) keeps a base register in realigned frames that its own
// pair does not restore, so there the C library's pair stands in. So it does
// under ThreadSanitizer, which follows the stack through the C library's
// longjmp only: a jump it does not see leaves the frames it skipped on its
// own shadow stack until that overflows.
#if defined(__SANITIZE_THREAD__)
#define VLM_PROBE_USES_C_LIBRARY_JUMPS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VLM_PROBE_USES_C_LIBRARY_JUMPS 1
#endif
#endif
#if defined(__clang__) || defined(VLM_PROBE_USES_C_LIBRARY_JUMPS)
#define VLM_PROBE_SETJMP(context) setjmp(context)
#define VLM_PROBE_LONGJMP(context) longjmp(context, 1)
struct ProbeResume {
  jmp_buf Context;
};
#else
#define VLM_PROBE_SETJMP(context) __builtin_setjmp(context)
#define VLM_PROBE_LONGJMP(context) __builtin_longjmp(context, 1)
struct ProbeResume {
  void* Context[5];  // the layout __builtin_setjmp requires
};
#endif

struct ProbeChain;

struct ProbeCursor {
  ProbeResume* Resume;  // the guard that resumes when this probe is abandoned
  ParmBlock* Parm;
  const uint8_t* Next;   // next byte to read
  const uint8_t* Limit;  // end of the stretch being read: End before the wrap, else Rear
  // The chain this query runs, for a probe that runs it again on an image it
  // embeds; null until the query sets it.
  const ProbeChain* Chain;
};

// A probe returns nonzero when it has identified and described the image.
using ProbeFunction = int (*)(ParmBlock* parm, ProbeCursor* cursor);

// A cursor at InputQueue.Front.
inline ProbeCursor InitProbeCursor(ParmBlock* parm) {
  const VlmInputQueue& queue = parm->InputQueue;
  return {nullptr, parm, queue.Front, queue.Front > queue.Rear ? queue.End : queue.Rear, nullptr};
}

// How a probe's run ended. The type bit (QueryFound VLM_FOUND_TYPE) tells a
// decline from a failure: a probe that returns 0, or is abandoned, before it
// sets the bit has declined, and what it found on the way goes with it; one
// that returns 0 after setting it identified the image and failed, its Status
// standing. An abandoned probe that set the bit and left Status OK succeeded.
enum class ProbeOutcome { kIdentified, kFailed, kDeclined };

// The outcome of a probe that returned result; a decline restores QueryFound
// to foundBefore, what it was when the probe began.
inline ProbeOutcome ProbeReturned(ParmBlock* parm, int result, uint32_t foundBefore) {
  if (result != 0) return ProbeOutcome::kIdentified;
  if (parm->QueryFound & VLM_FOUND_TYPE) return ProbeOutcome::kFailed;
  parm->QueryFound = foundBefore;
  return ProbeOutcome::kDeclined;
}

// The outcome of a probe that was abandoned, with the same restore.
inline ProbeOutcome ProbeAbandoned(ParmBlock* parm, uint32_t foundBefore) {
  const bool succeeded = (parm->QueryFound & VLM_FOUND_TYPE) != 0 && parm->Status == VLM_STATUS_OK;
  return ProbeReturned(parm, succeeded ? 1 : 0, foundBefore);
}

// Runs probe on its own copy of cursor. A probe that returns gives its result;
// an abandoned one 1 when it succeeded, else 0, with Status cleared when it
// declined (ProbeOutcome). A null probe gives 0.
int GuardedProbe(ParmBlock* parm, ProbeCursor cursor, ProbeFunction probe);

// Leaves the probe at once; control resumes in the guard that owns the cursor.
[[noreturn]] void AbandonProbe(ProbeCursor* cursor);

// Records status (usually VLM_STATUS_INVALID_HEADER) and abandons.
[[noreturn]] void RejectProbe(ProbeCursor* cursor, int32_t status);

namespace probe_reader_detail {
// The data is one stretch, Front to Rear, or when it wraps two: Front to End,
// then Start to Rear (empty when Rear is Start).
inline bool Wraps(const VlmInputQueue& queue) { return queue.Front > queue.Rear; }
inline const uint8_t* FirstStretchEnd(const VlmInputQueue& queue) { return Wraps(queue) ? queue.End : queue.Rear; }
inline uint32_t FirstStretchLength(const VlmInputQueue& queue) {
  const uint8_t* end = FirstStretchEnd(queue);
  return queue.Front < end ? static_cast<uint32_t>(end - queue.Front) : 0;
}
inline uint32_t SecondStretchLength(const VlmInputQueue& queue) {
  return queue.Start < queue.Rear ? static_cast<uint32_t>(queue.Rear - queue.Start) : 0;
}

// Test builds that define VLM_PROBE_READ_COUNTING count the work the readers
// do, so that a test can hold a probe's cost to the size of its input: every
// byte a reader takes or passes over counts one, and so does every move that
// takes none (a skip, a seek). The library itself is built without it, and
// then counting compiles to nothing.
#if defined(VLM_PROBE_READ_COUNTING)
extern uint64_t gBytesTaken;
inline void CountTaken(uint32_t count) { gBytesTaken += count; }
#else
inline void CountTaken(uint32_t) {}
#endif

uint8_t ReadByteAcrossWrap(ProbeCursor* cursor);
void ReadBytesAcrossWrap(ProbeCursor* cursor, uint8_t* dest, uint32_t count);
void SkipBytesAcrossWrap(ProbeCursor* cursor, uint32_t count);
bool SkipByteRunAcrossFill(ProbeCursor* cursor, uint8_t value);
}  // namespace probe_reader_detail

// The common path is one comparison and a load; the wrap is handled out of line.
inline uint8_t ReadByte(ProbeCursor* cursor) {
  probe_reader_detail::CountTaken(1);
  if (cursor->Next < cursor->Limit) return *cursor->Next++;
  return probe_reader_detail::ReadByteAcrossWrap(cursor);
}

inline uint16_t ReadWordLE(ProbeCursor* cursor) {
  const uint16_t low = ReadByte(cursor);
  return static_cast<uint16_t>(low | ReadByte(cursor) << 8);
}

inline uint16_t ReadWordBE(ProbeCursor* cursor) {
  const uint16_t high = ReadByte(cursor);
  return static_cast<uint16_t>(high << 8 | ReadByte(cursor));
}

inline uint32_t ReadDwordLE(ProbeCursor* cursor) {
  const uint32_t low = ReadWordLE(cursor);
  return low | static_cast<uint32_t>(ReadWordLE(cursor)) << 16;
}

inline uint32_t ReadDwordBE(ProbeCursor* cursor) {
  const uint32_t high = ReadWordBE(cursor);
  return high << 16 | ReadWordBE(cursor);
}

inline uint16_t ReadWordOrdered(ProbeCursor* cursor, int bigEndian) {
  return bigEndian ? ReadWordBE(cursor) : ReadWordLE(cursor);
}

inline uint32_t ReadDwordOrdered(ProbeCursor* cursor, int bigEndian) {
  return bigEndian ? ReadDwordBE(cursor) : ReadDwordLE(cursor);
}

// Copies count bytes to dest. A shortage anywhere, also after the wrap,
// records ShortageStatus and abandons before dest is written. Inline for the common
// case, so that a read of a constant size becomes a few moves.
inline void ReadBytes(ProbeCursor* cursor, uint8_t* dest, uint32_t count) {
  probe_reader_detail::CountTaken(count);
  if (cursor->Next <= cursor->Limit && count <= static_cast<uint32_t>(cursor->Limit - cursor->Next)) {
    if (count != 0) __builtin_memcpy(dest, cursor->Next, count);
    cursor->Next += count;
    return;
  }
  probe_reader_detail::ReadBytesAcrossWrap(cursor, dest, count);
}

// Moves forward count bytes, with the shortage rule of ReadBytes.
inline void SkipBytes(ProbeCursor* cursor, uint32_t count) {
  probe_reader_detail::CountTaken(1);
  if (cursor->Next <= cursor->Limit && count <= static_cast<uint32_t>(cursor->Limit - cursor->Next)) {
    cursor->Next += count;
    return;
  }
  probe_reader_detail::SkipBytesAcrossWrap(cursor, count);
}

// Reads bytes up to and through the first two that equal first and second in
// turn (the pair may straddle the wrap), as a loop of ReadByte would, and
// returns true. When the data holds no such pair it reads to the end and
// returns false rather than running out, so that a search that finds nothing
// leaves its probe without abandoning it. Each stretch is searched in one
// pass (query/byte_search.h, with SSE2 where the processor has it), so
// scanning a whole queue costs about what copying it would.
bool SkipPastBytePair(ProbeCursor* cursor, uint8_t first, uint8_t second);

// Passes over bytes equal to value (fill bytes), and returns true with the
// cursor at the first other byte, or false at the end of the data, every
// byte read. It never runs out, so fill up to the end of the data can
// decline a probe without abandoning it. Inline for the common case of no
// fill at all.
inline bool SkipByteRun(ProbeCursor* cursor, uint8_t value) {
  if (cursor->Next < cursor->Limit && *cursor->Next != value) return true;
  return probe_reader_detail::SkipByteRunAcrossFill(cursor, value);
}

// Moves back count bytes; only over bytes this cursor has read.
void UnreadBytes(ProbeCursor* cursor, uint32_t count);

// Moves to offset bytes after InputQueue.Front (not after the cursor's start).
// An offset equal to the bytes present is accepted; the next read runs out.
void SeekTo(ProbeCursor* cursor, int32_t offset);

// The bytes of data in the queue, from Front through the wrap to Rear.
inline uint32_t BytesPresent(const ParmBlock* parm) {
  using namespace probe_reader_detail;
  const VlmInputQueue& queue = parm->InputQueue;
  const uint32_t first = FirstStretchLength(queue);
  return Wraps(queue) ? first + SecondStretchLength(queue) : first;
}

// The position of the next byte to read, in bytes after InputQueue.Front
// (counted through the wrap), the offset SeekTo takes.
inline uint32_t OffsetFromFront(const ProbeCursor* cursor) {
  using namespace probe_reader_detail;
  const VlmInputQueue& queue = cursor->Parm->InputQueue;
  if (Wraps(queue) && cursor->Limit == queue.Rear)
    return FirstStretchLength(queue) + static_cast<uint32_t>(cursor->Next - queue.Start);
  return static_cast<uint32_t>(cursor->Next - queue.Front);
}

// True when no byte is left to read from the cursor on.
bool AtEndOfData(const ProbeCursor* cursor);

// True when the caller says the queue holds the image up to its last byte.
inline bool InputComplete(const ParmBlock* parm) { return (parm->InputFlags & VLM_INPUT_COMPLETE) != 0; }

// What running out of data means: VLM_STATUS_TRUNCATED (retry with more
// data) while more may come, VLM_STATUS_INVALID_HEADER once the caller has
// given the whole image, for then a structure that runs past the end is
// damage and more data would not help.
inline int32_t ShortageStatus(const ParmBlock* parm) {
  return InputComplete(parm) ? VLM_STATUS_INVALID_HEADER : VLM_STATUS_TRUNCATED;
}

}  // namespace query
