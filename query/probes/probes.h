// One probe per image format, each in its own source in this folder. The chain
// table (query/probe_chain.cpp) and the query entry refer to them by these
// names. Adding a format touches more places than these two: the checklist
// is in docs/architecture.md ("Adding a format").
//
// A probe returns nonzero when it has identified and described the image;
// to reject the data it records a status and abandons (RejectProbe). It runs
// only under GuardedProbe, on its own cursor at the start of the image.
#pragma once

#include "query/probe_cursor.h"

namespace query {

// The toolkit's own container; runs before the chain and runs it again on
// the raster it embeds.
int ProbeContainer(ParmBlock* parm, ProbeCursor* cursor);

// The chain, in chain order.
int ProbePng(ParmBlock* parm, ProbeCursor* cursor);
int ProbeBmp(ParmBlock* parm, ProbeCursor* cursor);
int ProbeJbig2(ParmBlock* parm, ProbeCursor* cursor);
int ProbeJpeg(ParmBlock* parm, ProbeCursor* cursor);
int ProbeJpeg2000(ParmBlock* parm, ProbeCursor* cursor);
int ProbeGif(ParmBlock* parm, ProbeCursor* cursor);
int ProbeTiff(ParmBlock* parm, ProbeCursor* cursor);  // also alone, for a bare directory
int ProbeCals(ParmBlock* parm, ProbeCursor* cursor);
int ProbeModca(ParmBlock* parm, ProbeCursor* cursor);
int ProbePcx(ParmBlock* parm, ProbeCursor* cursor);
int ProbePnm(ParmBlock* parm, ProbeCursor* cursor);
int ProbeIco(ParmBlock* parm, ProbeCursor* cursor);
int ProbeWbmp(ParmBlock* parm, ProbeCursor* cursor);
int ProbeTga(ParmBlock* parm, ProbeCursor* cursor);
int ProbePdf(ParmBlock* parm, ProbeCursor* cursor);
int ProbePcd(ParmBlock* parm, ProbeCursor* cursor);
int ProbeWsq(ParmBlock* parm, ProbeCursor* cursor);
// The last resort: a start-of-image marker within the first bytes.
int ProbeJpegScan(ParmBlock* parm, ProbeCursor* cursor);

}  // namespace query
