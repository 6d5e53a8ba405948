// Instructions per query, for every benchmark file: run under callgrind,
//   valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=OUT build/host/bin/query_instructions
// it collects only inside VelmoraQuery (the call included) and writes one
// dump per file, named by the file; scripts/bench reads the dumps back.
// The query runs once unmeasured first, so that lazy binding and cold data
// do not count. Outside callgrind it just runs the queries.
#include <valgrind/callgrind.h>

#include "bench_files.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

int main() {
  for (const BenchFile& file : BenchFiles()) {
    ParmBlock parm = ZeroParm();
    TestQueue queue(file.bytes);
    queue.AttachTo(&parm);
    VelmoraQuery(&parm);  // as the benchmark asks: QueryWanted 0
    CALLGRIND_TOGGLE_COLLECT;
    VelmoraQuery(&parm);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(file.name.c_str());
  }
  return 0;
}
