#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeJbig2(ParmBlock*, ProbeCursor*) { return 0; }
