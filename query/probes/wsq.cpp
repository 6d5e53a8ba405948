#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeWsq(ParmBlock*, ProbeCursor*) { return 0; }
