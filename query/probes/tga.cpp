#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeTga(ParmBlock*, ProbeCursor*) { return 0; }
