#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeTiff(ParmBlock*, ProbeCursor*) { return 0; }
