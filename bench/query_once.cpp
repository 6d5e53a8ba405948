// Runs one query of each file named on the command line, laid in a test
// queue as query_bench lays it (one stretch, more data may come), and prints
// its status. Meant for counting a query's instructions:
//   valgrind --tool=callgrind --toggle-collect=VelmoraQuery query_once FILE
#include <cstdio>
#include <vector>

#include "testing/test_queue.h"
#include "zuzu20.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::vector<uint8_t> bytes = ReadFileBytes(argv[i]);
    ParmBlock parm = ZeroParm();
    TestQueue queue(bytes);
    queue.AttachTo(&parm);
    const int32_t result = VelmoraQuery(&parm);
    printf("%s: result %d, status %d\n", argv[i], static_cast<int>(result), static_cast<int>(parm.Status));
  }
  return 0;
}
