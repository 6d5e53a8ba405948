#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeContainer(ParmBlock*, ProbeCursor*) { return 0; }
