// Timing for the plain benchmark programs: the fastest of five trials, since
// other work on the machine only ever adds time.
#pragma once

#include <chrono>

template <typename Body>
double NanosecondsPer(int rounds, Body body) {
  double best = 1e30;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    if (ns < best) best = ns;
  }
  return best;
}

template <typename Body>
double MicrosecondsPer(int rounds, Body body) {
  return NanosecondsPer(rounds, body) / 1000.0;
}
