#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeModca(ParmBlock*, ProbeCursor*) { return 0; }
