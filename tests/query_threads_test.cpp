// The query from many threads at once: each thread has its own ParmBlock and
// queue, and every answer is the one a lone thread gets. What the threads
// share is the library's own state (the byte search chosen at first use, the
// probe tables, the trace sink); ThreadSanitizer (the host64-tsan preset)
// sees any unordered access to it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/query_sweep.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;

struct Answer {
  int32_t result;
  ParmBlock parm;  // with the queue pointers cleared
};

std::vector<std::vector<uint8_t>> FixtureImages() {
  std::vector<std::vector<uint8_t>> images;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VLM_FIXTURE_DIR)) {
    if (!entry.is_regular_file() || entry.file_size() > (1u << 20)) continue;
    images.push_back(ReadFileBytes(entry.path().string().c_str()));
  }
  return images;
}

Answer Ask(const TestQueue& queue) {
  ParmBlock parm = ZeroParm();
  queue.AttachTo(&parm);
  parm.InputFlags = VLM_INPUT_COMPLETE;
  parm.QueryWanted = 0xFFFFF & ~VLM_FOUND_PCD_INFO & ~VLM_FOUND_COMMENT;
  Answer answer{VelmoraQuery(&parm), parm};
  memset(&answer.parm.InputQueue, 0, sizeof answer.parm.InputQueue);
  VelmoraTrace("query_threads_test: one query done");
  return answer;
}

TEST(QueryThreads, EveryThreadGetsTheLoneThreadsAnswer) {
  const std::vector<std::vector<uint8_t>> images = FixtureImages();
  ASSERT_GE(images.size(), 50u);
  std::vector<Answer> expected;
  for (const auto& image : images) expected.push_back(Ask(TestQueue(image)));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread's queues are made first, so that the rounds run queries
      // only; half of the threads wrap each queue in the middle of its image.
      std::vector<std::unique_ptr<TestQueue>> queues;
      for (const auto& image : images)
        queues.push_back(std::make_unique<TestQueue>(image, t % 2 == 0 ? 0 : image.size() / 2));
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the images from its own starting point.
        for (size_t k = 0; k < images.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t) * 7) % images.size();
          const Answer answer = Ask(*queues[i]);
          if (answer.result != expected[i].result || memcmp(&answer.parm, &expected[i].parm, sizeof answer.parm) != 0)
            mismatches.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
