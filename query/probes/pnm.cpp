#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbePnm(ParmBlock*, ProbeCursor*) { return 0; }
