// Runs test code as a probe body under the real guard. The body may be
// abandoned at any read, so it must not own heap memory while it reads.
#pragma once

#include <functional>

#include "query/probe_cursor.h"

using namespace query;  // the test helpers name the layer unqualified

namespace probe_harness {
inline std::function<int(ProbeCursor*)>& Body() {
  static std::function<int(ProbeCursor*)> body;
  return body;
}
inline int Thunk(ParmBlock*, ProbeCursor* cursor) { return Body()(cursor); }
}  // namespace probe_harness

// Returns GuardedProbe's result for body run on a cursor at the queue's Front.
inline int RunAsProbe(ParmBlock* parm, std::function<int(ProbeCursor*)> body) {
  probe_harness::Body() = std::move(body);
  const int result = GuardedProbe(parm, InitProbeCursor(parm), &probe_harness::Thunk);
  probe_harness::Body() = nullptr;
  return result;
}
