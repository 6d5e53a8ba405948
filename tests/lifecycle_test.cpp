// Library start-up and shut-down, nesting, notifications and thread numbers.
#include <gtest/gtest.h>

#include "modules/registry.h"
#include "testing/library_threads.h"
#include "zuzu20.h"

namespace {

// Both hooks bring the library down, so a nesting count or an attach left over from one test, even
// one that failed halfway, cannot reach the next.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { LibraryDown(); }
  void TearDown() override { LibraryDown(); }
};

TEST_F(Lifecycle, NestedInitAndTerm) {
  EXPECT_EQ(VelmoraLibInitNest(nullptr), 1u);
  // The result is 1 at either depth, so it reports success and not the count. The count is now 2,
  // which is why the first nested term below leaves the library up.
  EXPECT_EQ(VelmoraLibInitNest(nullptr), 1u);
  VelmoraLibTermNest();
  EXPECT_TRUE(LibInitialised());
  VelmoraLibTermNest();
  EXPECT_FALSE(LibInitialised());
  VelmoraLibTermNest();  // count 0: shut-down again, which finds it down
  EXPECT_FALSE(LibInitialised());
  // A plain term resets the count whatever it was.
  EXPECT_EQ(VelmoraLibInitNest(nullptr), 1u);
  EXPECT_EQ(VelmoraLibInitNest(nullptr), 1u);
  VelmoraLibTerm();
  EXPECT_FALSE(LibInitialised());
  // Shows that the count restarted from 0: had the plain term left it at 2, this call would make
  // it 3 and the single nested term would not stop the library.
  EXPECT_EQ(VelmoraLibInitNest(nullptr), 1u);
  VelmoraLibTermNest();
  EXPECT_FALSE(LibInitialised());
}

TEST_F(Lifecycle, StartedByAttachOnlyDetachStops) {
  int marker = 0;
  platform::DeliverLibraryNotification(&marker, kProcessAttach);
  EXPECT_TRUE(LibInitialised());
  EXPECT_EQ(gRegistry.LibModule, &marker);
  EXPECT_EQ(VelmoraLibInit(nullptr), 1u);
  EXPECT_EQ(gRegistry.LibModule, &marker) << "a start-up while up records nothing";
  // Neither kind of term stops a library that an attach notification started.
  VelmoraLibTerm();
  VelmoraLibTermNest();
  EXPECT_TRUE(LibInitialised());
  LibraryDown();
  EXPECT_FALSE(LibInitialised());
}

TEST_F(Lifecycle, ThreadRecordsAndNesting) {
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  EXPECT_NE(FindThreadRecord(ThreadNumber()), nullptr) << "start-up gives the caller its record";
  RunNotifiedThread([] {
    // Attach made the record with Nest 0: the nested term releases it at once.
    ASSERT_NE(FindThreadRecord(ThreadNumber()), nullptr);
    VelmoraLibThreadTermNest();
    EXPECT_EQ(FindThreadRecord(ThreadNumber()), nullptr);
    // Two nested starts need two nested terms: the record outlives the first and goes with the
    // second.
    VelmoraLibThreadInitNest();
    VelmoraLibThreadInitNest();
    VelmoraLibThreadTermNest();
    EXPECT_NE(FindThreadRecord(ThreadNumber()), nullptr);
    VelmoraLibThreadTermNest();
    EXPECT_EQ(FindThreadRecord(ThreadNumber()), nullptr);
    VelmoraLibThreadTermNest();  // no record: nothing
    VelmoraLibThreadInit();
    EXPECT_NE(FindThreadRecord(ThreadNumber()), nullptr);
    VelmoraLibThreadTerm();
    EXPECT_EQ(FindThreadRecord(ThreadNumber()), nullptr);
  });
}

TEST_F(Lifecycle, ThreadNumbersInOrderAndNeverReusedAfterARestart) {
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  const uint32_t mine = ThreadNumber();
  EXPECT_NE(mine, 0u);
  // Asking again does not use up a number, so the next thread gets mine + 1.
  EXPECT_EQ(ThreadNumber(), mine);
  uint32_t a = 0, b = 0;
  RunNotifiedThread([&] { a = ThreadNumber(); });
  RunNotifiedThread([&] { b = ThreadNumber(); });
  EXPECT_EQ(a, mine + 1);
  EXPECT_EQ(b, mine + 2);
  VelmoraLibTerm();
  EXPECT_EQ(ThreadNumber(), 0u) << "down: no numbers";
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  // The same thread gets a new number after the restart, above b and so at least mine + 3.
  EXPECT_GT(ThreadNumber(), b);
}

TEST_F(Lifecycle, LoadStartsTheLibraryOnDemand) {
  EXPECT_FALSE(LibInitialised());
  EXPECT_EQ(VelmoraLoad(10, 20, nullptr), VLM_STATUS_OPCODE_10);
  EXPECT_TRUE(LibInitialised());
}

}  // namespace
