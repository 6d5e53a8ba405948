// Replays a fuzz target's corpus as an ordinary test, so every build guards
// what fuzzing found. The folders come from VLM_REPLAY_DIRS (separated by
// ';'); every file in them is run through the target once.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryInputRunsCleanly) {
  int replayed = 0;
  std::stringstream folders(VLM_REPLAY_DIRS);
  for (std::string folder; std::getline(folders, folder, ';');) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::vector<uint8_t> input = ReadFileBytes(entry.path().string().c_str());
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}
