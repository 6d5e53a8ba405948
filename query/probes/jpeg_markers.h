// The JPEG marker parser, shared by the JPEG probe and the bitmap probe (whose
// pixel data may be a JPEG stream).
#pragma once

#include "query/probe_cursor.h"

namespace query {

// Reads a JPEG stream's marker segments up to the first start-of-scan and
// fills the image description from them. The cursor stands on the stream's
// first byte (the 0xFF of the start-of-image marker, or the 'K' of the keyed
// form). Returns 1 at the first start-of-scan; rejects with
// VLM_STATUS_INVALID_HEADER, and runs out (ShortageStatus), through the cursor.
int ParseJpegMarkers(ParmBlock* parm, ProbeCursor* cursor);

}  // namespace query
