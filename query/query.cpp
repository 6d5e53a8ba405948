#include "query/query.h"

#include <cstddef>

#include "query/probes/probe_support.h"
#include "query/probes/probes.h"
#include "support/api.h"

namespace query {

namespace {

// The stretch of the query area the query may write: ImageFlags to the end. The
// words before it (two reserved, and the PcdInfo pointer, which the query
// only reads through) are never written, so they need no saving.
constexpr size_t kWrittenAreaOffset = offsetof(ParmBlock, ImageFlags);
constexpr size_t kWrittenAreaWords = (VLM_QUERY_AREA_OFFSET + VLM_QUERY_AREA_SIZE - kWrittenAreaOffset) / 4;
static_assert((VLM_QUERY_AREA_OFFSET + VLM_QUERY_AREA_SIZE - kWrittenAreaOffset) % 4 == 0, "whole words");

struct SavedArea {
  uint32_t Words[kWrittenAreaWords];
};

// Word moves written out: a call or a string instruction would cost more
// than many a probe (22 words).
inline void CopyWords(uint32_t* to, const uint32_t* from) {
#pragma GCC unroll 32
  for (size_t i = 0; i < kWrittenAreaWords; ++i) to[i] = from[i];
}

uint32_t* WrittenArea(ParmBlock* parm) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(parm) + kWrittenAreaOffset);
}

// Head as every query starts it: zeros, with biSize 40, one store per field.
void ClearHead(ParmBlock* parm) {
  VlmBitmapInfoHeader& head = parm->Head;
  head.biSize = sizeof head;
  head.biWidth = 0;
  head.biHeight = 0;
  head.biPlanes = 0;
  head.biBitCount = 0;
  head.biCompression = 0;
  head.biSizeImage = 0;
  head.biXPelsPerMeter = 0;
  head.biYPelsPerMeter = 0;
  head.biClrUsed = 0;
  head.biClrImportant = 0;
}

// The sizes a query reports are positive: a header whose width or height is
// 0 (or whose width is negative; a height's sign is its row order) describes
// no image, whatever the format, and the identified file is damaged.
bool StatesAnEmptyImage(const ParmBlock* parm) {
  return ((parm->QueryFound & VLM_FOUND_WIDTH) != 0 && parm->Head.biWidth <= 0) ||
         ((parm->QueryFound & VLM_FOUND_HEIGHT) != 0 && parm->Head.biHeight == 0);
}

bool QueueComplete(const VlmInputQueue& queue) {
  return queue.Start != nullptr && queue.End != nullptr && queue.Front != nullptr && queue.Rear != nullptr;
}

// Runs the probes that may identify the image: only the TIFF probe for a bare
// directory, else the container and then the chain. 1 when one succeeded.
int RunProbes(ParmBlock* parm, const QueryProbes& probes) {
  ProbeCursor start = InitProbeCursor(parm);
  start.Chain = &probes.Chain;
  if (parm->TiffByteOrder != 0) return GuardedProbe(parm, start, probes.Tiff);
  const int first = FirstByteOf(start);
  if (first < 0 || probes.ContainerFirst.Has(static_cast<uint8_t>(first))) {
    if (GuardedProbe(parm, start, probes.Container) != 0) return 1;
    if (parm->Status != VLM_STATUS_OK) return 0;
    // A container that declined may have read chunks into Head on the way.
    ClearHead(parm);
  }
  return RunProbeChain(parm, start, probes.Chain);
}

}  // namespace

namespace {
// The container's magic "VLM2" begins with 'V'. Built once, when the library
// is loaded, so that a query does not assemble it.
const QueryProbes kLibraryQueryProbes = {ProbeTiff, ProbeContainer, LibraryProbeChain(), FirstByteIn({'V'})};
}  // namespace

const QueryProbes& LibraryQueryProbes() { return kLibraryQueryProbes; }

namespace {

// The query with QueryWanted already set: 1 when the image is identified and
// every wanted fact found.
int32_t Answer(ParmBlock* parm, const QueryProbes& probes) {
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

  if (RunProbes(parm, probes) != 0) {
    if (StatesAnEmptyImage(parm)) {
      parm->Status = VLM_STATUS_INVALID_HEADER;
      return 0;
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

}  // namespace

int32_t RunQuery(ParmBlock* parm, const QueryProbes& probes) {
  if (parm->QueryWanted != 0) return Answer(parm, probes);
  // A caller that asks for identification only gets its query area back
  // unchanged after a success (then, and only then, the answer is 1, for
  // the type is all it asks).
  SavedArea saved;
  CopyWords(saved.Words, WrittenArea(parm));
  parm->QueryWanted = VLM_FOUND_TYPE;
  const int32_t result = Answer(parm, probes);
  if (result != 0) CopyWords(WrittenArea(parm), saved.Words);
  return result;
}

extern "C" VLM_EXPORTED int32_t VLMAPI VelmoraQuery(ParmBlock* parm) {
  // There is no Status to report into without a record.
  if (parm == nullptr) return 0;
  return RunQuery(parm, LibraryQueryProbes());
}

}  // namespace query
