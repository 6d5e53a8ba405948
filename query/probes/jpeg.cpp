#include "query/probes/jpeg_markers.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeJpeg(ParmBlock*, ProbeCursor*) { return 0; }
int ProbeJpegStartScan(ParmBlock*, ProbeCursor*) { return 0; }
