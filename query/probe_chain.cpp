#include "query/probe_chain.h"

#include "query/probes/probes.h"

namespace {

constexpr ProbeChainPlace kLibraryChain[] = {
    {"PNG", ProbePng},
    {"Windows and OS/2 bitmap", ProbeBitmap},
    {"JBIG2", nullptr},
    {"JPEG", ProbeJpeg},
    {"JPEG 2000", nullptr},
    {"GIF", ProbeGif},
    {"TIFF", ProbeTiff},
    {"CALS", nullptr},
    {"MO:DCA and IOCA", nullptr},
    {"PCX and DCX", nullptr},
    {"PNM", nullptr},
    {"ICO", nullptr},
    {"WBMP", nullptr},
    {"TGA", nullptr},
    {"PDF", nullptr},
    {"PhotoCD", nullptr},
    {"WSQ", nullptr},
    {"JPEG start-of-image scan", ProbeJpegStartScan},
};

}  // namespace

ProbeChain LibraryProbeChain() {
  return {kLibraryChain, sizeof kLibraryChain / sizeof kLibraryChain[0]};
}

int RunProbeChain(ParmBlock* parm, ProbeCursor cursor, ProbeChain chain) {
  for (size_t place = 0; place < chain.count; ++place) {
    const ProbeFunction probe = chain.places[place].probe;
    if (probe == nullptr) continue;
    parm->Status = VLM_STATUS_OK;
    if (GuardedProbe(parm, cursor, probe) != 0) return 1;
    if (parm->QueryFound & VLM_FOUND_TYPE) return 0;
  }
  return 0;
}

int RunProbeChain(ParmBlock* parm, ProbeCursor cursor) {
  return RunProbeChain(parm, cursor, LibraryProbeChain());
}
