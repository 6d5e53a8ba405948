#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeIco(ParmBlock*, ProbeCursor*) { return 0; }
