#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbePcx(ParmBlock*, ProbeCursor*) { return 0; }
