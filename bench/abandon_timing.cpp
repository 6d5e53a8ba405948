// Times the ways of leaving a probe, and a query of unrecognised data, in a
// plain program that runs on both builds (Google Benchmark is not available
// for the Windows build): the figures under Wine are the ones that decide.
#include <chrono>
#include <cstdio>
#include <vector>

#include "abandon_cases.h"
#include "testing/test_queue.h"

namespace {

template <typename Work>
double NanosecondsPerRound(Work work, int rounds) {
  work(rounds / 10);  // warm up
  double best = 1e30;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    work(rounds);
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() / rounds < best) best = elapsed.count() / rounds;
  }
  return best;
}

}  // namespace

int main() {
  ParmBlock parm = ZeroParm();
  TestQueue probeQueue({'n', 'o', 'p', 'e', 0, 0, 0, 0});
  probeQueue.AttachTo(&parm);
  volatile uint32_t sink = 0;
  struct Case {
    const char* name;
    uint32_t (*run)(ParmBlock*, int);
    int rounds;
  } cases[] = {
      {"decline (guard, no abandonment)", DeclineWithLibraryGuard, 2000000},
      {"abandon (library guard)", AbandonWithLibraryGuard, 2000000},
      {"abandon (C library longjmp)", AbandonWithLibcJump, 1000000},
      {"abandon (C++ exception)", AbandonWithException, 100000},
  };
  for (const Case& c : cases) {
    const double ns = NanosecondsPerRound([&](int n) { sink = sink + c.run(&parm, n); }, c.rounds);
    printf("%-34s %9.1f ns\n", c.name, ns);
  }
  std::vector<uint8_t> noise(4096);
  uint32_t state = 12345;
  for (auto& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  noise[0] = 'Q';
  ParmBlock queryParm = ZeroParm();
  TestQueue noiseQueue(noise);
  noiseQueue.AttachTo(&queryParm);
  const double query = NanosecondsPerRound(
      [&](int n) {
        for (int i = 0; i < n; ++i) sink = sink + static_cast<uint32_t>(VelmoraQuery(&queryParm));
      },
      1000000);
  printf("%-34s %9.1f ns\n", "query, 4 KB unrecognised", query);
  return 0;
}
