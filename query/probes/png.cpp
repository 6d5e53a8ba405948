#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbePng(ParmBlock*, ProbeCursor*) { return 0; }
