// The files the query benchmarks run on: every sample and test fixture, in
// one order shared by the timing, the floor's byte counts and the
// instruction counts, each named by its path under the source tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchFile {
  std::string name;  // e.g. "samples/gradient.png"
  std::vector<uint8_t> bytes;
};

std::vector<BenchFile> BenchFiles();
