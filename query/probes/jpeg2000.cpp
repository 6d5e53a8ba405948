#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeJpeg2000(ParmBlock*, ProbeCursor*) { return 0; }
