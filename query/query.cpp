#include "query/query.h"

#include <cstring>

#include "query/probes/probe_support.h"
#include "query/probes/probes.h"
#include "support/api.h"

namespace {

uint8_t* QueryArea(ParmBlock* parm) {
  return reinterpret_cast<uint8_t*>(parm) + VLM_QUERY_AREA_OFFSET;
}

// Head as every query starts it: zeros, with biSize 40.
void ClearHead(ParmBlock* parm) {
  memset(&parm->Head, 0, sizeof parm->Head);
  parm->Head.biSize = sizeof parm->Head;
}

bool QueueComplete(const VlmInputQueue& queue) {
  return queue.Start != nullptr && queue.End != nullptr && queue.Front != nullptr &&
         queue.Rear != nullptr;
}

// Runs the probes that may identify the image: only the TIFF probe for a bare
// directory, else the container and then the chain. 1 when one succeeded.
int Identify(ParmBlock* parm, const QueryProbes& probes) {
  ProbeCursor start = InitProbeCursor(parm);
  start.chain = &probes.chain;
  if (parm->TiffByteOrder != 0) return GuardedProbe(parm, start, probes.tiff);
  const int first = FirstByteOf(start);
  if (first < 0 || probes.containerFirst.Has(static_cast<uint8_t>(first))) {
    if (GuardedProbe(parm, start, probes.container) != 0) return 1;
    if (parm->Status != VLM_STATUS_OK) return 0;
    // A container that declined may have read chunks into Head on the way.
    ClearHead(parm);
  }
  return RunProbeChain(parm, start, probes.chain);
}

}  // namespace

// The container's magic "VLM2" begins with 'V'.
QueryProbes LibraryQueryProbes() { return {ProbeTiff, ProbeContainer, LibraryProbeChain(), FirstByteIn({'V'})}; }

int32_t RunQuery(ParmBlock* parm, const QueryProbes& probes) {
  // A caller that asks for identification only gets its query area back
  // unchanged after a success; only then is the area worth saving.
  uint8_t savedArea[VLM_QUERY_AREA_SIZE];
  const bool identificationOnly = parm->QueryWanted == 0;
  if (identificationOnly) {
    memcpy(savedArea, QueryArea(parm), sizeof savedArea);
    parm->QueryWanted = VLM_FOUND_TYPE;
  }
  parm->QueryFound = 0;

  if (!QueueComplete(parm->InputQueue)) {
    parm->Status = VLM_STATUS_NULL_QUEUE;
    return 0;
  }
  ClearHead(parm);
  if (CommentCaptureOn(parm)) {
    parm->Comment[0] = '\0';
    parm->CommentLength = 0;
  }
  parm->Status = VLM_STATUS_OK;

  if (Identify(parm, probes) != 0) {
    if (identificationOnly) {
      memcpy(QueryArea(parm), savedArea, sizeof savedArea);
      return 1;
    }
    return (parm->QueryWanted & ~parm->QueryFound) == 0 ? 1 : 0;
  }
  // Probes that declined may have filled Head on the way; an image nothing
  // identified has no type code and no header.
  if ((parm->QueryFound & VLM_FOUND_TYPE) == 0) {
    parm->Status = VLM_STATUS_NOT_IDENTIFIED;
    ClearHead(parm);
  }
  return 0;
}

extern "C" VLM_EXPORTED int32_t VLMAPI VelmoraQuery(ParmBlock* parm) {
  // There is no Status to report into without a record.
  if (parm == nullptr) return 0;
  return RunQuery(parm, LibraryQueryProbes());
}
