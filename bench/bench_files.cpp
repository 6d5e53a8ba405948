/*
 * Gathers the benchmark inputs by walking two folders recursively and reading their regular files,
 * except .md ones, into memory.
 */
#include "bench_files.h"

#include <algorithm>
#include <filesystem>

#include "testing/test_queue.h"

namespace fs = std::filesystem;

std::vector<BenchFile> BenchFiles() {
  std::vector<BenchFile> files;
  for (const char* folder : {VLM_SOURCE_DIR "/samples", VLM_SOURCE_DIR "/tests/fixtures"}) {
    if (!fs::is_directory(folder)) continue;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().extension() != ".md") paths.push_back(entry.path());
    // Directory iteration has no specified order. Sorting per folder keeps samples ahead of
    // fixtures.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths)
      files.push_back({fs::relative(path, VLM_SOURCE_DIR).string(), ReadFileBytes(path.string().c_str())});
  }
  return files;
}
