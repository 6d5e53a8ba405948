// Every export removes its own arguments. Each call goes through a stub that
// records the stack pointer before the push and after the return, so a callee
// that leaves its arguments (or removes too many) shows as a nonzero balance.
#include <gtest/gtest.h>

#include "support/test_queue.h"
#include "zuzu20.h"

namespace {

// Pushes `argument`, calls `function`, and returns ESP after minus ESP before.
__attribute__((noinline)) int StackBalanceOfCall(const void* function, uint32_t argument) {
  int balance;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[arg]\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %[out]\n\t"
      "subl %%esi, %[out]\n\t"
      "movl %%esi, %%esp\n\t"
      : [out] "=&a"(balance)
      : [fn] "r"(function), [arg] "r"(argument)
      : "esi", "ecx", "edx", "memory", "cc");
  return balance;
}

}  // namespace

TEST(CallingConvention, ExportsRemoveTheirOneArgument) {
  ParmBlock parm = ZeroParm();
  TestQueue queue({1, 2, 3, 4});
  queue.AttachTo(&parm);
  EXPECT_EQ(StackBalanceOfCall(reinterpret_cast<const void*>(&VelmoraQuery),
                               reinterpret_cast<uint32_t>(&parm)), 0);
  EXPECT_EQ(parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  EXPECT_EQ(StackBalanceOfCall(reinterpret_cast<const void*>(&VelmoraTrace), 0), 0);
}
