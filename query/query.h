// The image query entry. VelmoraQuery runs the library's probes; RunQuery takes
// the probes as a parameter so that tests can drive every step of the entry
// with probes of their own.
#pragma once

#include "query/probe_chain.h"

namespace query {

struct QueryProbes {
  ProbeFunction Tiff;       // alone, when the caller names a bare TIFF directory
  ProbeFunction Container;  // the toolkit's container, before the chain
  ProbeChain Chain;
  FirstBytes ContainerFirst = AnyFirstByte();  // the first bytes the container probe can accept
};

const QueryProbes& LibraryQueryProbes();

int32_t RunQuery(ParmBlock* parm, const QueryProbes& probes);

}  // namespace query
