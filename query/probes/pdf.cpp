#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbePdf(ParmBlock*, ProbeCursor*) { return 0; }
