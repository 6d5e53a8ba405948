#include "query/probe_chain.h"

#include "query/probes/probes.h"

namespace {

constexpr ProbeChainPlace kLibraryChain[] = {
    {"PNG", ProbePng, FirstByteIn({0x89})},
    {"Windows and OS/2 bitmap", ProbeBmp, FirstByteIn({'B'})},
    {"JBIG2", ProbeJbig2, FirstByteIn({0x97})},
    {"JPEG", ProbeJpeg, FirstByteIn({0xFF, 'K'})},
    // A signature box, or a codestream whose SOC may follow fill bytes.
    {"JPEG 2000", ProbeJpeg2000, FirstByteIn({0x00, 0xFF, 0x4F})},
    {"GIF", ProbeGif, FirstByteIn({'G'})},
    {"TIFF", ProbeTiff, FirstByteIn({'I', 'M'})},
    {"CALS", ProbeCals, FirstByteIn({'s'})},
    {"MO:DCA and IOCA", ProbeModca},  // documents begin with a field length
    {"PCX and DCX", ProbePcx, FirstByteIn({0x0A, 0xB1})},
    {"PNM", ProbePnm, FirstByteIn({'P'})},
    {"ICO", ProbeIco, FirstByteIn({0x00})},
    {"WBMP", ProbeWbmp, FirstByteIn({0x00})},
    {"TGA", ProbeTga},
    {"PDF", ProbePdf, FirstByteIn({'%', ' ', 0x09, 0x0A, 0x0B, 0x0C, 0x0D})},
    {"PhotoCD", ProbePcd, FirstByteIn({0xFF})},
    {"WSQ", ProbeWsq, FirstByteIn({0xFF})},
    {"JPEG start-of-image scan", ProbeJpegScan},
};

}  // namespace

ProbeChain LibraryProbeChain() {
  return {kLibraryChain, sizeof kLibraryChain / sizeof kLibraryChain[0]};
}

int FirstByteOf(const ProbeCursor& cursor) {
  if (cursor.Next < cursor.Limit) return *cursor.Next;
  const VlmInputQueue& queue = cursor.Parm->InputQueue;
  if (cursor.Limit != queue.Rear && queue.Start < queue.Rear) return *queue.Start;
  return -1;
}

namespace {

// Runs the probes of places [from, end) on fresh copies of cursor, noting in
// *running the place whose probe runs. Kept apart from the resume point so
// that its loop lives in registers. A probe that declines may have filled
// fields on the way; its found bits go with it, so that only what the
// identifying probe found is reported.
__attribute__((noinline)) int RunPlaces(ParmBlock* parm, const ProbeCursor& cursor, const ProbeChainPlace* from,
                                        const ProbeChainPlace* end, const ProbeChainPlace* volatile* running,
                                        uint32_t foundBefore) {
  const int first = FirstByteOf(cursor);
  for (const ProbeChainPlace* place = from; place != end; ++place) {
    if (place->probe == nullptr) continue;
    if (first >= 0 && !place->first.Has(static_cast<uint8_t>(first))) continue;
    parm->Status = VLM_STATUS_OK;
    *running = place;
    ProbeCursor copy = cursor;
    if (place->probe(parm, &copy) != 0) return 1;
    if (parm->QueryFound & VLM_FOUND_TYPE) return 0;
    parm->QueryFound = foundBefore;
  }
  parm->Status = VLM_STATUS_OK;
  return 0;
}

}  // namespace

// Runs each probe as GuardedProbe would, but records one resume point for the
// whole chain: most probes decline, and a decline is then a plain call and
// return. An abandoned probe resumes here and the chain goes on after it.
__attribute__((noinline)) int RunProbeChain(ParmBlock* parm, ProbeCursor cursor, const ProbeChain& chain) {
  ProbeResume resume;
  cursor.resume = &resume;
  cursor.chain = &chain;
  const ProbeChainPlace* const end = chain.places + chain.count;
  const ProbeChainPlace* volatile running = nullptr;
  const ProbeChainPlace* from = chain.places;
  const uint32_t foundBefore = parm->QueryFound;
  if (VLM_PROBE_SETJMP(resume.context) != 0) {
    if (parm->QueryFound & VLM_FOUND_TYPE) return parm->Status == VLM_STATUS_OK ? 1 : 0;
    parm->QueryFound = foundBefore;
    from = running + 1;
  }
  return RunPlaces(parm, cursor, from, end, &running, foundBefore);
}

int RunProbeChain(ParmBlock* parm, ProbeCursor cursor) {
  if (cursor.chain != nullptr) return RunProbeChain(parm, cursor, *cursor.chain);
  return RunProbeChain(parm, cursor, LibraryProbeChain());
}
