#include "abandon_cases.h"

#include <csetjmp>

#include "query/probe_cursor.h"

using namespace query;  // the layer under test

namespace {

uint32_t ReadSignature(ProbeCursor* cursor) { return ReadDwordBE(cursor); }

int AbandoningProbe(ParmBlock*, ProbeCursor* cursor) {
  if (ReadSignature(cursor) != 0x89504E47) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
  return 1;
}

int DecliningProbe(ParmBlock*, ProbeCursor* cursor) { return ReadSignature(cursor) == 0x89504E47; }

struct ProbeAbandoned {};

__attribute__((noinline)) void ThrowingReject(ParmBlock* parm) {
  parm->Status = VLM_STATUS_INVALID_HEADER;
  throw ProbeAbandoned{};
}

__attribute__((noinline)) int ThrowingProbe(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadSignature(cursor) != 0x89504E47) ThrowingReject(parm);
  return 1;
}

__attribute__((noinline)) int ExceptionGuard(ParmBlock* parm, ProbeCursor cursor) {
  try {
    return ThrowingProbe(parm, &cursor);
  } catch (const ProbeAbandoned&) {
    parm->Status = 0;
    return 0;
  }
}

// Points into the frame of the running LibcGuard, so it is valid only until that call returns.
jmp_buf* gLibcResume;

__attribute__((noinline)) void LibcReject(ParmBlock* parm) {
  parm->Status = VLM_STATUS_INVALID_HEADER;
  longjmp(*gLibcResume, 1);
}

__attribute__((noinline)) int LibcProbe(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadSignature(cursor) != 0x89504E47) LibcReject(parm);
  return 1;
}

__attribute__((noinline)) int LibcGuard(ParmBlock* parm, ProbeCursor cursor) {
  jmp_buf resume;
  gLibcResume = &resume;
  // setjmp gives 0 on the direct call and 1 after LibcReject jumps. parm is not changed in
  // between, so it still holds its value afterwards.
  if (setjmp(resume) == 0) return LibcProbe(parm, &cursor);
  parm->Status = 0;
  return 0;
}

}  // namespace

uint32_t AbandonWithLibraryGuard(ParmBlock* parm, int rounds) {
  uint32_t sum = 0;
  for (int i = 0; i < rounds; ++i) sum += GuardedProbe(parm, InitProbeCursor(parm), AbandoningProbe) + 1;
  return sum;
}

uint32_t DeclineWithLibraryGuard(ParmBlock* parm, int rounds) {
  uint32_t sum = 0;
  for (int i = 0; i < rounds; ++i) sum += GuardedProbe(parm, InitProbeCursor(parm), DecliningProbe) + 1;
  return sum;
}

uint32_t AbandonWithException(ParmBlock* parm, int rounds) {
  uint32_t sum = 0;
  // A mismatch adds 0 + 1 and a match 1 + 1, so 1000 abandoned rounds sum to 1000.
  for (int i = 0; i < rounds; ++i) sum += ExceptionGuard(parm, InitProbeCursor(parm)) + 1;
  return sum;
}

uint32_t AbandonWithLibcJump(ParmBlock* parm, int rounds) {
  uint32_t sum = 0;
  for (int i = 0; i < rounds; ++i) sum += LibcGuard(parm, InitProbeCursor(parm)) + 1;
  return sum;
}
