// Query benchmarks (host build): ns per query for every sample and test
// fixture, a 4 KB buffer that no probe recognises, and the cost of the ways a
// probe can be left. Given --touch_counts=FILE (query_touch's output), also
// the floor of each file: a byte loop over the bytes its answer must touch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "abandon_cases.h"
#include "bench_files.h"
#include "stb_info.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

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

// The least any reader of `count` bytes does: one load and one add a byte,
// in order (not vectorised), over the file from its start, again from the
// start when a probe reads some bytes twice.
__attribute__((optimize("no-tree-vectorize"), noinline)) uint32_t ByteLoop(const uint8_t* bytes, size_t size,
                                                                           uint64_t count) {
  uint32_t sum = 0;
  while (count != 0) {
    const size_t run = count < size ? static_cast<size_t>(count) : size;
    for (size_t i = 0; i < run; ++i) sum += bytes[i];
    count -= run;
  }
  return sum;
}

std::map<std::string, uint64_t> ReadTouchCounts(const char* path) {
  std::map<std::string, uint64_t> counts;
  std::ifstream in(path);
  uint64_t count;
  std::string name;
  while (in >> count && std::getline(in >> std::ws, name)) counts[name] = count;
  return counts;
}

void RegisterFileBenchmarks(const std::map<std::string, uint64_t>& touchCounts) {
  for (const BenchFile& file : BenchFiles()) {
    const std::vector<uint8_t> bytes = file.bytes;
    benchmark::RegisterBenchmark(("Query/" + file.name).c_str(),
                                 [bytes](benchmark::State& state) { QueryBytes(state, bytes); });
    // The same bytes through a widely used header reader, where it knows the format.
    if (StbInfo(bytes.data(), bytes.size())) {
      benchmark::RegisterBenchmark(("StbInfo/" + file.name).c_str(), [bytes](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(StbInfo(bytes.data(), bytes.size()));
      });
    }
    const auto touched = touchCounts.find(file.name);
    if (touched != touchCounts.end() && !bytes.empty()) {
      const uint64_t count = touched->second;
      benchmark::RegisterBenchmark(("Floor/" + file.name).c_str(), [bytes, count](benchmark::State& state) {
        const uint8_t* data = bytes.data();
        for (auto _ : state) {
          benchmark::DoNotOptimize(data);
          benchmark::DoNotOptimize(ByteLoop(data, bytes.size(), count));
        }
      });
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
  std::map<std::string, uint64_t> touchCounts;
  constexpr char kTouchFlag[] = "--touch_counts=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], kTouchFlag, sizeof kTouchFlag - 1) == 0)
      touchCounts = ReadTouchCounts(argv[i] + sizeof kTouchFlag - 1);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  RegisterFileBenchmarks(touchCounts);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
