// Prints, for every benchmark file, the bytes the answer must touch: what the
// readers of the probe that answers take (or pass over) when that probe runs
// alone, counted by a build of the query whose readers count
// (VLM_PROBE_READ_COUNTING). The probes before it decline on bytes the
// answer need not touch, so they are not counted; data that no probe
// identifies counts the last place, the scan that reads it to its end.
// scripts/bench times a byte loop over this many bytes as the query's floor.
//
// Output: one line per file, "<bytes>\t<name>".
#include <cstdio>

#include "bench_files.h"
#include "query/probe_chain.h"
#include "query/probe_cursor.h"
#include "query/query.h"
#include "testing/test_queue.h"

using namespace query;  // the layer under test

namespace {

uint64_t BytesTakenBy(ParmBlock* parm, const ProbeCursor& start, ProbeFunction probe, int* result) {
  const uint64_t before = probe_reader_detail::gBytesTaken;
  *result = GuardedProbe(parm, start, probe);
  return probe_reader_detail::gBytesTaken - before;
}

// The count of the probe that answers, tried in the query's own order.
uint64_t BytesTheAnswerTouches(const BenchFile& file) {
  const QueryProbes probes = LibraryQueryProbes();
  ParmBlock parm = ZeroParm();
  TestQueue queue(file.bytes);
  queue.AttachTo(&parm);
  parm.QueryWanted = VLM_FOUND_TYPE;  // what the benchmark's QueryWanted 0 asks
  ProbeCursor start = InitProbeCursor(&parm);
  start.Chain = &probes.Chain;
  int result = 0;
  const int first = FirstByteOf(start);
  if (first < 0 || probes.ContainerFirst.Has(static_cast<uint8_t>(first))) {
    const uint64_t taken = BytesTakenBy(&parm, start, probes.Container, &result);
    if (result != 0 || (parm.QueryFound & VLM_FOUND_TYPE) != 0) return taken;
  }
  uint64_t taken = 0;
  for (size_t i = 0; i < probes.Chain.Count; ++i) {
    parm.QueryFound = 0;
    parm.Status = 0;
    taken = BytesTakenBy(&parm, start, probes.Chain.Places[i].Probe, &result);
    if (result != 0 || (parm.QueryFound & VLM_FOUND_TYPE) != 0) return taken;
  }
  return taken;
}

}  // namespace

int main() {
  for (const BenchFile& file : BenchFiles())
    std::printf("%llu\t%s\n", static_cast<unsigned long long>(BytesTheAnswerTouches(file)), file.name.c_str());
  return 0;
}
