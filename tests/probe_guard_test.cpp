// GuardedProbe's three outcomes, and nested guards.
#include <gtest/gtest.h>

#include "query/probe_cursor.h"
#include "testing/probe_harness.h"
#include "testing/test_queue.h"

using namespace query;  // the layer under test

namespace {

// One row of the outcome table: whether the probe marks the type found, the status it leaves, and
// what the guard must then report.
struct GuardCase {
  const char* name;
  bool identifyFirst;
  int32_t status;  // set before abandoning
  int expectedResult;
  int32_t expectedStatus;
};

// Abandons from `depth` frames below the probe body.
int AbandonFromDepth(ProbeCursor* cursor, int depth);
// Read afresh through a volatile pointer at each level, so the compiler cannot fold the recursion
// into a loop and the abandonment really crosses many frames.
int (*volatile gDescend)(ProbeCursor*, int) = AbandonFromDepth;
int AbandonFromDepth(ProbeCursor* cursor, int depth) {
  // The recursion has no other way out: AbandonProbe must not return, or the descent would go on
  // below depth 0.
  if (depth <= 0) AbandonProbe(cursor);
  return gDescend(cursor, depth - 1) + 1;
}

}  // namespace

TEST(GuardedProbe, TurnsAnAbandonmentIntoAResult) {
  const GuardCase cases[] = {
      {"rejected before identification", false, VLM_STATUS_INVALID_HEADER, 0, VLM_STATUS_OK},
      {"out of data before identification", false, VLM_STATUS_TRUNCATED, 0, VLM_STATUS_OK},
      {"identified, then out of data", true, VLM_STATUS_TRUNCATED, 0, VLM_STATUS_TRUNCATED},
      {"identified, then invalid", true, VLM_STATUS_INVALID_HEADER, 0, VLM_STATUS_INVALID_HEADER},
      {"identified, left with status 0", true, VLM_STATUS_OK, 1, VLM_STATUS_OK},
  };
  // Without VLM_FOUND_TYPE the status is cleared to OK and the result is 0; with it the status
  // stays, and the result is 1 only if that status is 0.
  for (const GuardCase& k : cases) {
    ParmBlock parm = ZeroParm();
    TestQueue queue({1, 2, 3});
    queue.AttachTo(&parm);
    const int result = RunAsProbe(&parm, [&](ProbeCursor* c) {
      if (k.identifyFirst) c->Parm->QueryFound |= VLM_FOUND_TYPE;
      c->Parm->Status = k.status;
      return AbandonFromDepth(c, 50);
    });
    EXPECT_EQ(result, k.expectedResult) << k.name;
    EXPECT_EQ(parm.Status, k.expectedStatus) << k.name;
  }
}

TEST(GuardedProbe, PassesOnWhatAProbeReturns) {
  ParmBlock parm = ZeroParm();
  TestQueue queue({1});
  queue.AttachTo(&parm);
  EXPECT_EQ(RunAsProbe(&parm, [](ProbeCursor*) { return 0; }), 0);
  EXPECT_EQ(RunAsProbe(&parm, [](ProbeCursor*) { return 1; }), 1);
  // A null probe counts as one that found nothing.
  EXPECT_EQ(GuardedProbe(&parm, InitProbeCursor(&parm), nullptr), 0);
}

TEST(GuardedProbe, AnInnerAbandonmentResumesInTheInnerGuard) {
  ParmBlock parm = ZeroParm();
  TestQueue queue({0xAA, 0xBB});
  queue.AttachTo(&parm);
  // Static so that the lambdas can use them without captures; set anew below because statics
  // outlive one run of the test.
  static int innerResult;
  static bool outerResumed;
  innerResult = -1;
  outerResumed = false;
  const int outer = RunAsProbe(&parm, [](ProbeCursor* c) -> int {
    // The inner probe runs on its own copy; what it reads does not move c.
    innerResult = GuardedProbe(c->Parm, *c, [](ParmBlock*, ProbeCursor* inner) {
      SkipBytes(inner, 2);
      ReadByte(inner);  // runs out
      return 1;
    });
    outerResumed = true;
    // Still the first byte, although the inner probe skipped two on its copy.
    EXPECT_EQ(ReadByte(c), 0xAA);
    AbandonProbe(c);  // back to the outer guard
  });
  EXPECT_EQ(innerResult, 0);
  EXPECT_TRUE(outerResumed);
  EXPECT_EQ(outer, 0);
  // The inner read ran out of data, but nothing was identified, so no truncated status is left
  // behind.
  EXPECT_EQ(parm.Status, VLM_STATUS_OK);
}
