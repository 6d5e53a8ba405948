#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeWbmp(ParmBlock*, ProbeCursor*) { return 0; }
