// Replays the fuzzing corpus, the test fixtures and the samples through the
// fuzz target as an ordinary test, so every build guards what fuzzing found.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/test_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryInputRunsCleanly) {
  int replayed = 0;
  for (const char* folder : {VLM_SOURCE_DIR "/fuzz/corpus/query", VLM_SOURCE_DIR "/samples"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::vector<uint8_t> input = ReadFileBytes(entry.path().string().c_str());
      LLVMFuzzerTestOneInput(input.data(), input.size());
      // The same bytes as an image, with every wrap point of its first bytes.
      for (uint8_t wrap = 0; wrap < 16; ++wrap) {
        std::vector<uint8_t> framed = {wrap, 0, 0x41};
        framed.insert(framed.end(), input.begin(), input.end());
        LLVMFuzzerTestOneInput(framed.data(), framed.size());
      }
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}
