#include "query/probes/jpeg_markers.h"

#include "query/probes/probe_support.h"

int ParseJpegMarkers(ParmBlock*, ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }
