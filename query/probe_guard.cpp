// GuardedProbe and AbandonProbe.
//
// Abandonment is a non-local jump (see ProbeResume): a rejected probe costs a
// few nanoseconds, where a C++ throw costs microseconds under Wine and a query
// may run a dozen probes that give up. The jump skips destructors, so probe
// code owns nothing; the library is built without exceptions, and no jump
// ever crosses the exported interface.
#include "query/probe_cursor.h"

#if defined(__SANITIZE_ADDRESS__)
#define VLM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VLM_ASAN 1
#endif
#endif
#if defined(VLM_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace query {

__attribute__((noinline)) int GuardedProbe(ParmBlock* parm, ProbeCursor cursor, ProbeFunction probe) {
  if (probe == nullptr) return 0;
  ProbeResume resume;
  cursor.Resume = &resume;
  const uint32_t foundBefore = parm->QueryFound;
  if (VLM_PROBE_SETJMP(resume.Context) == 0) {
    const int result = probe(parm, &cursor);
    ProbeReturned(parm, result, foundBefore);
    return result;
  }
  // Abandoned. Only the identifying probe's status and findings reach the caller.
  const ProbeOutcome outcome = ProbeAbandoned(parm, foundBefore);
  if (outcome == ProbeOutcome::kDeclined) parm->Status = VLM_STATUS_OK;
  return outcome == ProbeOutcome::kIdentified ? 1 : 0;
}

__attribute__((noinline)) void AbandonProbe(ProbeCursor* cursor) {
#if defined(VLM_ASAN)
  // The frames left behind keep their poisoned red zones otherwise.
  __asan_handle_no_return();
#endif
  VLM_PROBE_LONGJMP(cursor->Resume->Context);
}

void RejectProbe(ProbeCursor* cursor, int32_t status) {
  cursor->Parm->Status = status;
  AbandonProbe(cursor);
}

}  // namespace query
