// Every corpus file under 16 KB, at every wrap point of the circular queue
// and at every prefix length: the result equals the whole file's or is a
// clean refusal, and (under AddressSanitizer) nothing outside the data is
// read. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace fs = std::filesystem;

// Millions of queue buffers of every size pass through the allocator; a
// smaller quarantine keeps a 32-bit process within its address space.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

TEST(CorpusSweep, EverySmallFileAtEveryWrapPointAndPrefix) {
  const fs::path corpus = std::string(VLM_CORPUS_DIR) + "/realworld";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // Every fact, so that palettes and comments are read too.
  const QueryRequest request = Wanting(0xFFFFF).WithComment(64);
  int swept = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.file_size() >= 16384) continue;
    const std::string extension = entry.path().extension().string();
    if (extension == ".csv" || extension == ".md") continue;
    SCOPED_TRACE(fs::relative(entry.path(), corpus).string());
    ExpectCleanSweeps(ReadFileBytes(entry.path().string().c_str()), request);
    ++swept;
  }
  EXPECT_GT(swept, 0);
}
