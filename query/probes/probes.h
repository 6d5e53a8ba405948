// One probe per image format, each in its own source in this folder. The chain
// table (query/probe_chain.cpp) and the query entry refer to them by these
// names; a probe is added by declaring it here and naming it at its place.
//
// A probe returns nonzero when it has identified and described the image;
// to reject the data it records a status and abandons (RejectProbe). It runs
// only under GuardedProbe, on its own cursor at the start of the image.
#pragma once

#include "query/probe_cursor.h"

int ProbePng(ParmBlock* parm, ProbeCursor* cursor);
int ProbeBitmap(ParmBlock* parm, ProbeCursor* cursor);
int ProbeJpeg(ParmBlock* parm, ProbeCursor* cursor);
int ProbeGif(ParmBlock* parm, ProbeCursor* cursor);
int ProbeTiff(ParmBlock* parm, ProbeCursor* cursor);
// The last resort: a start-of-image marker within the first bytes.
int ProbeJpegStartScan(ParmBlock* parm, ProbeCursor* cursor);
