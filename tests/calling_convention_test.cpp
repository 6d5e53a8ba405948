// Every export removes its own arguments; the heap functions handed to modules
// leave them to the caller.
#include <gtest/gtest.h>

#include "testing/stack_balance.h"
#include "testing/test_queue.h"
#include "support/vlmos.h"
#include "zuzu20.h"

TEST(CallingConvention, ExportsRemoveTheirOneArgument) {
  ParmBlock parm = ZeroParm();
  TestQueue queue({1, 2, 3, 4});
  queue.AttachTo(&parm);
  EXPECT_EQ(StackBalanceOfCall(reinterpret_cast<const void*>(&VelmoraQuery), reinterpret_cast<uint32_t>(&parm)), 0);
  EXPECT_EQ(parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  EXPECT_EQ(StackBalanceOfCall(reinterpret_cast<const void*>(&VelmoraTrace), 0), 0);
}

TEST(CallingConvention, HeapFunctionsLeaveTheArgumentToTheCaller) {
  EXPECT_EQ(StackBalanceOfCall(reinterpret_cast<const void*>(&vlmosFree), 0), -4);
}
