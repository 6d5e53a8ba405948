#include "query/probes/jpeg_markers.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

int ProbeBitmap(ParmBlock*, ProbeCursor*) { return 0; }
