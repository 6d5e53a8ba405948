#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeCals(ParmBlock*, ProbeCursor*) { return 0; }
