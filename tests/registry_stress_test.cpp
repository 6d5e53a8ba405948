// Many threads loading and unloading the same and different opcodes at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "modules/registry.h"
#include "modules/search.h"
#include "platform/lock_guard.h"
#include "testing/image_list.h"
#include "testing/library_threads.h"
#include "testing/module_table.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

namespace {

TEST(RegistryStress, ManyThreadsLoadAndUnload) {
  LibraryDown();
  const uint32_t baseline = peMappedBlocks();
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  const ImageList images(ReadModule("peld_plain"), {"vlxn2420", "vlxn0520", "vlxn0720"});
  ASSERT_FALSE(images.image.empty());
  const ModuleImageList& list = images.list;

  const int32_t opcodes[] = {24010, 24000, 5000, 7000};
  constexpr int kThreads = 8;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::atomic<uint32_t> operations{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadAttach);
      uint32_t done = 0;
      for (uint32_t round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        const int32_t opcode = opcodes[(round + t) % 4];
        // A held module: loads and unloads in between are hash lookups.
        if (VelmoraLoad(opcode, 20, &list) != 0) failures.fetch_add(1);
        for (int i = 0; i < 64; ++i) {
          if (VelmoraLoad(opcode, 20, &list) != 0) failures.fetch_add(1);
          VelmoraUnload(opcode, 20);
        }
        VelmoraUnload(opcode, 20);
        done += 130;
        if (round % 8 == 7) {  // drop every hold at once, now and then
          VelmoraLibThreadTerm();
          VelmoraLibThreadInit();
        }
      }
      operations.fetch_add(done);
      platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_GT(operations.load(), 10000u);
  // Every thread is gone: no holds, so every instance left is idle, and the
  // SharedOpcode group never had more than the instances its loads made.
  ForEachModuleInstance([](uint32_t key, const ModuleInstance& instance) {
    platform::LockGuard lock(instance.Lock);
    EXPECT_EQ(instance.Users, 0u) << key;
    EXPECT_EQ(instance.Calls + instance.Sequences, 0u) << key;
  });
  EXPECT_EQ(peMappedBlocks(), baseline + RegistryInstanceCount());
  LibraryDown();
  EXPECT_EQ(peMappedBlocks(), baseline);
  printf("%u operations\n", operations.load());
}

}  // namespace
