// Library start-up and shut-down, nesting, notifications and thread numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "modules/registry.h"
#include "testing/image_list.h"
#include "testing/library_threads.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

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
  platform::DeliverLibraryNotification(&marker, platform::kProcessAttach);
  EXPECT_TRUE(LibInitialised());
  EXPECT_EQ(gRegistry.LibModule, &marker);
  EXPECT_EQ(VelmoraLibInit(nullptr), 1u);
  EXPECT_EQ(gRegistry.LibModule, &marker) << "a start-up while up records nothing";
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

// Numbers go to threads that use the library, in the order they first do: a
// thread that only ends what a number would hold takes none, and the next
// thread to use the library gets the next number.
TEST_F(Lifecycle, ThreadsThatOnlyEndTakeNoNumber) {
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  const ImageList images(ReadModule("peld_plain"));
  ASSERT_FALSE(images.image.empty());
  ParmBlock handed{};
  handed.ParmVersion = VLM_PARM_VERSION;
  handed.Opcode = 24001;
  handed.ModuleSource = const_cast<ModuleImageList*>(&images.list);
  ASSERT_NE(Velmora(&handed, 1), VLM_RESULT_ERROR) << handed.Status;
  handed.OpState = 1;
  handed.DispatchFlags = VLM_DISPATCH_THREAD_RELAX;
  handed.ThreadRelax1326 = 2;
  const struct {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      {"ends an operation handed over to it", [&] { Velmora(&handed, 4); }},
      {"VelmoraLibThreadTerm", [] { VelmoraLibThreadTerm(); }},
      {"VelmoraLibThreadTermNest", [] { VelmoraLibThreadTermNest(); }},
      {"VelmoraUnload", [] { VelmoraUnload(24001, VLM_PARM_VERSION); }},
      {"thread detach",
       [] { platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach); }},
  };
  for (const auto& c : cases) {
    uint32_t before = 0, after = 0, own = 1;
    std::thread([&] { before = ThreadNumber(); }).join();
    std::thread([&] {
      c.act();
      own = KnownThreadNumber();
    }).join();
    std::thread([&] { after = ThreadNumber(); }).join();
    EXPECT_EQ(own, 0u) << c.name;
    EXPECT_EQ(after, before + 1) << c.name << ": a thread that only ended took a number";
  }
}

// A module whose detach entry calls the library while the library shuts down
// (its start-up on demand): the call is refused and the shut-down ends.
TEST_F(Lifecycle, ModuleCallingTheLibraryFromItsDetachDuringShutDown) {
  const ImageList images(ReadModule("peld_detach_loads"), {"vlxn0720"});
  ASSERT_FALSE(images.image.empty());
  const struct {
    const char* name;
    void (*shutDown)();
  } ways[] = {{"VelmoraLibTerm", [] { VelmoraLibTerm(); }}, {"process detach", [] { LibraryDown(); }}};
  for (const auto& way : ways) {
    ASSERT_EQ(VelmoraLoad(7000, VLM_PARM_VERSION, &images.list), VLM_STATUS_OK) << way.name;
    std::future<void> done = std::async(std::launch::async, way.shutDown);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      fprintf(stderr, "%s: the shut-down waits for itself in the module's detach entry\n", way.name);
      fflush(nullptr);
      std::_Exit(1);
    }
    EXPECT_FALSE(LibInitialised()) << way.name;
  }
}

TEST_F(Lifecycle, LoadStartsTheLibraryOnDemand) {
  EXPECT_FALSE(LibInitialised());
  EXPECT_EQ(VelmoraLoad(10, 20, nullptr), VLM_STATUS_OPCODE_10);
  EXPECT_TRUE(LibInitialised());
}

}  // namespace
