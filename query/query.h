// The image query entry. VelmoraQuery runs the library's probes; RunQuery takes
// the probes as a parameter so that tests can drive every step of the entry
// with probes of their own.
#pragma once

#include "query/probe_chain.h"

struct QueryProbes {
  ProbeFunction tiff;       // alone, when the caller names a bare TIFF directory
  ProbeFunction container;  // the toolkit's container, before the chain
  ProbeChain chain;
  FirstBytes containerFirst = AnyFirstByte();  // the first bytes the container probe can accept
};

const QueryProbes& LibraryQueryProbes();

int32_t RunQuery(ParmBlock* parm, const QueryProbes& probes);
