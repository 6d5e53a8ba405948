// The heap layer's edge rules, which modules rely on through the services table.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/alloc_counter.h"
#include "support/vlmos.h"

TEST(Vlmos, CallocZeroFillsAndRefusesAnOverflowingProduct) {
  auto* block = static_cast<uint8_t*>(vlmosCalloc(16, 4));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  vlmosFree(block);
  // The product is 2^32, which wraps to 0 in 32 bits.
  EXPECT_EQ(vlmosCalloc(0x10000, 0x10000), nullptr);
  // Here the product is 0x100000002, which wraps to 2, so a check that only looked for a zero
  // product would miss it.
  EXPECT_EQ(vlmosCalloc(3, 0x55555556u), nullptr);
}

TEST(Vlmos, ReallocOfNullAllocatesAndOfSizeZeroFrees) {
  auto* block = static_cast<char*>(vlmosRealloc(nullptr, 8));
  ASSERT_NE(block, nullptr);
  memcpy(block, "abcdefg", 8);
  block = static_cast<char*>(vlmosRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abcdefg");
  // This call releases the block, so the null result is no failure and block must not be freed
  // again.
  EXPECT_EQ(vlmosRealloc(block, 0), nullptr);
  vlmosFree(nullptr);
}

TEST(Vlmos, FailedReallocKeepsTheOldBlock) {
  auto* block = static_cast<char*>(vlmosMalloc(4));
  ASSERT_NE(block, nullptr);
  memcpy(block, "xyz", 4);
  {
    AllocationWatch watch;
    watch.FailAfter(0);
    EXPECT_EQ(vlmosRealloc(block, 100), nullptr);
    EXPECT_EQ(vlmosMalloc(1), nullptr);
    // Refused requests count too: one from the realloc, one from the malloc.
    EXPECT_EQ(watch.count(), 2);
  }
  // The caller still owns the block after a failed realloc.
  EXPECT_STREQ(block, "xyz");
  vlmosFree(block);
}
