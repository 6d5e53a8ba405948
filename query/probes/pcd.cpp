#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbePcd(ParmBlock*, ProbeCursor*) { return 0; }
