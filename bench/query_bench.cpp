// Query benchmarks (host build): ns per query for every sample and test
// fixture, a 4 KB buffer that no probe recognises, and the cost of the ways a
// probe can be left.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "abandon_cases.h"
#include "stb_info.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

namespace fs = std::filesystem;

namespace {

struct QueryInput {
  std::vector<uint8_t> bytes;
};

void QueryBytes(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  ParmBlock parm = ZeroParm();
  TestQueue queue(bytes);
  queue.AttachTo(&parm);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VelmoraQuery(&parm));
    benchmark::ClobberMemory();
  }
}

std::vector<uint8_t> Unrecognised4K() {
  std::vector<uint8_t> bytes(4096);
  std::mt19937 random(12345);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  bytes[0] = 'Q';  // no format starts with this byte and a random tail
  return bytes;
}

void RegisterFileBenchmarks() {
  for (const char* folder : {VLM_SOURCE_DIR "/samples", VLM_SOURCE_DIR "/tests/fixtures"}) {
    if (!fs::is_directory(folder)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::vector<uint8_t> bytes = ReadFileBytes(file.string().c_str());
      const std::string relative = fs::relative(file, VLM_SOURCE_DIR).string();
      benchmark::RegisterBenchmark(("Query/" + relative).c_str(),
                                   [bytes](benchmark::State& state) { QueryBytes(state, bytes); });
      // The same bytes through a widely used header reader, where it knows the format.
      if (StbInfo(bytes.data(), bytes.size())) {
        benchmark::RegisterBenchmark(("StbInfo/" + relative).c_str(), [bytes](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(StbInfo(bytes.data(), bytes.size()));
        });
      }
    }
  }
}

template <uint32_t (*Mechanism)(ParmBlock*, int)>
void Abandon(benchmark::State& state) {
  ParmBlock parm = ZeroParm();
  TestQueue queue({'n', 'o', 'p', 'e', 0, 0, 0, 0});
  queue.AttachTo(&parm);
  for (auto _ : state) benchmark::DoNotOptimize(Mechanism(&parm, 1));
}

}  // namespace

static void QueryUnrecognised4K(benchmark::State& state) { QueryBytes(state, Unrecognised4K()); }
BENCHMARK(QueryUnrecognised4K);
BENCHMARK(Abandon<DeclineWithLibraryGuard>)->Name("Probe/decline (guard, no abandonment)");
BENCHMARK(Abandon<AbandonWithLibraryGuard>)->Name("Probe/abandon (library guard)");
BENCHMARK(Abandon<AbandonWithLibcJump>)->Name("Probe/abandon (C library longjmp)");
BENCHMARK(Abandon<AbandonWithException>)->Name("Probe/abandon (C++ exception)");

int main(int argc, char** argv) {
  RegisterFileBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
