#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeGif(ParmBlock*, ProbeCursor*) { return 0; }
