#include "query/probe_chain.h"

#include "query/probes/probes.h"

namespace query {

namespace {

constexpr ProbeChainPlace kLibraryChain[] = {
    {"PNG", ProbePng, FirstByteIn({0x89})},
    {"Windows and OS/2 bitmap", ProbeBmp, FirstByteIn({'B'})},
    {"JBIG2", ProbeJbig2, FirstByteIn({0x97})},
    {"JPEG", ProbeJpeg, FirstByteIn({0xFF, 'K'})},
    // A signature box (00 00 00 0C), or a codestream: its SOC (4F), alone or
    // after one or more 0xFF fill bytes, then the 0xFF of the next marker.
    {"JPEG 2000", ProbeJpeg2000, FirstByteIn({0x00, 0xFF, 0x4F}),
     LeadsOf({{0xFFFFFFFF, 0x0C000000}, {0xFFFF, 0xFF4F}, {0xFFFFFF, 0xFF4FFF}, {0xFFFF, 0xFFFF}})},
    {"GIF", ProbeGif, FirstByteIn({'G'})},
    {"TIFF", ProbeTiff, FirstByteIn({'I', 'M'})},
    {"CALS", ProbeCals, FirstByteIn({'s'})},
    // A bare image segment (70 00 91 01, or 70 04 and a name), else a field
    // of class D3 after a two-byte length, or after carriage control 5A.
    {"MO:DCA and IOCA", ProbeModca, AnyFirstByte(),
     LeadsOf({{0xFFFFFFFF, 0x01910070}, {0xFFFF, 0x0470}, {0xFF0000, 0xD30000}, {0xFF0000FF, 0xD300005A}})},
    {"PCX and DCX", ProbePcx, FirstByteIn({0x0A, 0xB1})},
    {"PNM", ProbePnm, FirstByteIn({'P'})},
    {"ICO", ProbeIco, FirstByteIn({0x00}), LeadsOf({{0xFFFFFFFF, 0x00010000}})},  // reserved 0, type 1
    {"WBMP", ProbeWbmp, FirstByteIn({0x00}), LeadsOf({{0xFFFF, 0x0000}})},        // type 0, fixed header 0
    // A colour map type of 0 or 1 and an image type of 1-3 or 9-11 (the
    // pattern lets 0 and 8 pass too).
    {"TGA", ProbeTga, AnyFirstByte(), LeadsOf({{0x00F4FE00, 0}})},
    {"PDF", ProbePdf, FirstByteIn({'%', ' ', 0x09, 0x0A, 0x0B, 0x0C, 0x0D})},
    {"PhotoCD", ProbePcd, FirstByteIn({0xFF}), LeadsOf({{0xFFFFFFFF, 0xFFFFFFFF}})},
    {"WSQ", ProbeWsq, FirstByteIn({0xFF})},
    {"JPEG start-of-image scan", ProbeJpegScan},
};

constexpr size_t kLibraryPlaces = sizeof kLibraryChain / sizeof kLibraryChain[0];
static_assert(kLibraryPlaces <= 32, "the dispatch holds a place in each bit of a word");
constexpr FirstByteDispatch kLibraryDispatch = DispatchOf(kLibraryChain, kLibraryPlaces);

}  // namespace

ProbeChain LibraryProbeChain() { return {kLibraryChain, kLibraryPlaces, &kLibraryDispatch}; }

int FirstByteOf(const ProbeCursor& cursor) {
  if (cursor.Next < cursor.Limit) return *cursor.Next;
  const VlmInputQueue& queue = cursor.Parm->InputQueue;
  if (cursor.Limit != queue.Rear && queue.Start < queue.Rear) return *queue.Start;
  return -1;
}

namespace {

// Runs one place's probe on a fresh copy of cursor. A probe that declines may
// have filled fields on the way; its found bits go with it, so that only what
// the identifying probe found is reported.
inline ProbeOutcome RunPlace(ParmBlock* parm, const ProbeCursor& cursor, const ProbeChainPlace* place,
                             const ProbeChainPlace* volatile* running, uint32_t foundBefore) {
  parm->Status = VLM_STATUS_OK;
  *running = place;
  ProbeCursor copy = cursor;
  return ProbeReturned(parm, place->Probe(parm, &copy), foundBefore);
}

// Runs the probes of the places from `from` on that can accept the data's
// first byte and lead, noting in *running the place whose probe runs. Kept
// apart from the resume point so that its loop lives in registers.
__attribute__((noinline)) int RunPlaces(ParmBlock* parm, const ProbeCursor& cursor, const ProbeChain& chain,
                                        const ProbeChainPlace* from, const ProbeChainPlace* volatile* running,
                                        uint32_t foundBefore) {
  const int first = FirstByteOf(cursor);
  uint32_t lead = 0;
  const bool haveLead = cursor.Next <= cursor.Limit && cursor.Limit - cursor.Next >= 4;
  if (haveLead) __builtin_memcpy(&lead, cursor.Next, 4);
  if (chain.Dispatch != nullptr) {
    const size_t skipped = static_cast<size_t>(from - chain.Places);
    uint32_t pending = skipped < 32 ? chain.Dispatch->Places[first < 0 ? 256 : first] & (~0u << skipped) : 0;
    while (pending != 0) {
      const ProbeChainPlace* place = chain.Places + __builtin_ctz(pending);
      pending &= pending - 1;
      if (place->Probe == nullptr) continue;
      if (haveLead && !place->Leads.Accept(lead)) continue;
      const ProbeOutcome outcome = RunPlace(parm, cursor, place, running, foundBefore);
      if (outcome != ProbeOutcome::kDeclined) return outcome == ProbeOutcome::kIdentified ? 1 : 0;
    }
  } else {
    for (const ProbeChainPlace* place = from; place != chain.Places + chain.Count; ++place) {
      if (place->Probe == nullptr) continue;
      if (first >= 0 && !place->First.Has(static_cast<uint8_t>(first))) continue;
      if (haveLead && !place->Leads.Accept(lead)) continue;
      const ProbeOutcome outcome = RunPlace(parm, cursor, place, running, foundBefore);
      if (outcome != ProbeOutcome::kDeclined) return outcome == ProbeOutcome::kIdentified ? 1 : 0;
    }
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
  cursor.Resume = &resume;
  cursor.Chain = &chain;
  const ProbeChainPlace* volatile running = nullptr;
  const ProbeChainPlace* from = chain.Places;
  const uint32_t foundBefore = parm->QueryFound;
  if (VLM_PROBE_SETJMP(resume.Context) != 0) {
    const ProbeOutcome outcome = ProbeAbandoned(parm, foundBefore);
    if (outcome != ProbeOutcome::kDeclined) return outcome == ProbeOutcome::kIdentified ? 1 : 0;
    from = running + 1;
  }
  return RunPlaces(parm, cursor, chain, from, &running, foundBefore);
}

int RunProbeChain(ParmBlock* parm, ProbeCursor cursor) {
  if (cursor.Chain != nullptr) return RunProbeChain(parm, cursor, *cursor.Chain);
  return RunProbeChain(parm, cursor, LibraryProbeChain());
}

}  // namespace query
