// Query benchmarks (host build): ns per query for every sample and test
// fixture, 4 KB of several kinds that no probe recognises beside a memcpy of
// 4 KB, and the cost of the ways a probe can be left. Given
// --touch_counts=FILE (query_touch's output), also the floor of each file: a
// byte loop over the bytes its answer must touch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "abandon_cases.h"
#include "bench_files.h"
#include "query/byte_search.h"
#include "stb_info.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

using namespace query;  // the layer under test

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

constexpr size_t kUnrecognisedBytes = 4096;

std::vector<uint8_t> RandomBytes() {
  std::vector<uint8_t> bytes(kUnrecognisedBytes);
  std::mt19937 random(12345);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  bytes[0] = 'Q';  // no format starts with this byte and a random tail
  return bytes;
}

// The first 4 KB of a file, or nothing when it is missing or shorter.
std::vector<uint8_t> FileHead(const char* path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < kUnrecognisedBytes) return {};
  bytes.resize(kUnrecognisedBytes);
  return bytes;
}

// 4 KB that no probe recognises, of the kinds a caller hands in by mistake:
// each runs the chain's probes for its first byte and the last-resort scan
// over the whole queue. A missing system file leaves its case out.
void RegisterUnrecognisedBenchmarks() {
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"random", RandomBytes()},
      {"text", FileHead(VLM_SOURCE_DIR "/docs/architecture.md")},
      {"zeros", std::vector<uint8_t>(kUnrecognisedBytes, 0x00)},
      {"ff_fill", std::vector<uint8_t>(kUnrecognisedBytes, 0xFF)},
      {"font", FileHead("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")},
      {"shared_object", FileHead("/usr/lib/i386-linux-gnu/libc.so.6")},
  };
  for (const auto& [kind, bytes] : cases) {
    if (bytes.empty()) continue;
    benchmark::RegisterBenchmark((std::string("Unrecognised4K/") + kind).c_str(),
                                 [bytes = bytes](benchmark::State& state) { QueryBytes(state, bytes); });
    // The first 64 bytes alone: what the probes cost without the scan's length.
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 64);
    benchmark::RegisterBenchmark((std::string("Unrecognised64/") + kind).c_str(),
                                 [head](benchmark::State& state) { QueryBytes(state, head); });
  }
}

// The yardstick for the unrecognised cases: copying 4 KB once. Source and
// destination sit at fixed offsets of one aligned block, since the copy's
// speed depends on how they lie to each other (4 KB apart, every load waits
// on the store before it), which heap blocks would leave to chance.
struct CopyArea {
  alignas(64) uint8_t from[kUnrecognisedBytes];
  uint8_t gap[2048];
  uint8_t to[kUnrecognisedBytes];
};

void Memcpy4K(benchmark::State& state) {
  static CopyArea area;
  memset(area.from, 0x5A, sizeof area.from);
  for (auto _ : state) {
    benchmark::DoNotOptimize(area.from);
    memcpy(area.to, area.from, kUnrecognisedBytes);
    benchmark::DoNotOptimize(area.to);
    benchmark::ClobberMemory();
  }
}

// The least any reader of `count` bytes does: one load and one add per byte,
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
                                 [bytes = bytes](benchmark::State& state) { QueryBytes(state, bytes); });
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

BENCHMARK(Memcpy4K);

// The pair search alone over 4 KB of random bytes (no pair in them), each
// implementation the processor has, and the fixed cost of a query whose data
// is too short for the scan to matter.
template <ByteSearchKind kind>
void PairSearch4K(benchmark::State& state) {
  std::vector<uint8_t> bytes = RandomBytes();
  for (size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i - 1] == 0xFF && bytes[i] == 0xD8) bytes[i] = 0;
  if (!UseByteSearchForTesting(kind)) {
    state.SkipWithError("not on this processor");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(FindBytePair(bytes.data(), bytes.data() + bytes.size(), 0xFF, 0xD8));
  }
  UseByteSearchForTesting(ByteSearchInUse());
}
BENCHMARK(PairSearch4K<ByteSearchKind::kBytewise>)->Name("PairSearch4K/bytewise");
BENCHMARK(PairSearch4K<ByteSearchKind::kWords>)->Name("PairSearch4K/words");
BENCHMARK(PairSearch4K<ByteSearchKind::kSse2>)->Name("PairSearch4K/sse2");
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
    else argv[kept++] = argv[i];
  }
  argc = kept;
  RegisterFileBenchmarks(touchCounts);
  RegisterUnrecognisedBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
