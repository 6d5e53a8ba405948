// The probe chain: one table in chain order, the single place that knows the
// order. Strong signatures come first; weak ones (TGA, WBMP) late, after every
// format that could be mistaken for them has declined.
#pragma once

#include <cstddef>

#include "query/probe_cursor.h"

struct ProbeChainPlace {
  const char* format;
  ProbeFunction probe;  // null while the place has no probe
};

struct ProbeChain {
  const ProbeChainPlace* places;
  size_t count;
};

// The library's chain of 18 places.
ProbeChain LibraryProbeChain();

// Runs each place's probe under its own guard with a fresh copy of cursor,
// clearing Status before each. 1 as soon as one succeeds; 0 at once when a
// probe identified the image and then failed (its Status stands); 0 with
// Status 0 when every place declined.
int RunProbeChain(ParmBlock* parm, ProbeCursor cursor, ProbeChain chain);
int RunProbeChain(ParmBlock* parm, ProbeCursor cursor);
