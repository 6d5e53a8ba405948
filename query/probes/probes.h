// One probe per image format, each in its own source in this folder. The chain
// table (query/probe_chain.cpp) and the query entry refer to them by these
// names; a probe is added by declaring it here and naming it at its place.
#pragma once

#include "query/probe_cursor.h"
