// Dispatch timings, printed as plain text: a complete operation (requests 1,
// 2 and 4 through Velmora) on a module the thread already holds, beside the
// bare call of the module's entry that each request makes, and a first
// operation of a thread (load from an image list, map, bind, attach) with the
// unload that follows it. With an argument N it runs N held operations and
// nothing else, for an instruction count per operation under callgrind
// (`valgrind --tool=callgrind build/host/bin/dispatch_timing 10000`).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "best_time.h"
#include "testing/image_list.h"
#include "testing/test_queue.h"
#include "modules/registry.h"
#include "modules/search.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

namespace {

// The scripted module's call counter (tests/modules/testmod.c, WITH_SCRIPT):
// reset before each operation so every call returns 1.
void ResetScript(ParmBlock* parm) { memset(reinterpret_cast<uint8_t*>(parm) + 1416, 0, 4); }

}  // namespace

int main(int argc, char** argv) {
  ImageList images(ReadFileBytes((std::string(VLM_MODULE_DIR) + "/dispatch_script.dll").c_str()));
  if (images.image.empty()) {
    fprintf(stderr, "dispatch_timing: dispatch_script.dll not found\n");
    return 1;
  }
  VelmoraLibInit(nullptr);
  static ParmBlock parm;
  parm.ParmVersion = VLM_PARM_VERSION;
  parm.Opcode = 24001;
  parm.ModuleSource = &images.list;
  bool ok = true;
  auto operation = [&] {
    ResetScript(&parm);
    ok &= Velmora(&parm, 1) == VLM_RESULT_DONE;
    ok &= Velmora(&parm, 2) == VLM_RESULT_DONE;
    ok &= Velmora(&parm, 4) == VLM_RESULT_DONE;
  };
  operation();  // the thread now holds the module
  if (argc > 1) {
    const long count = strtol(argv[1], nullptr, 10);
    for (long i = 0; i < count; ++i) operation();
    return ok ? 0 : 1;
  }
  const double held = NanosecondsPer(200000, operation);
  auto* instance = static_cast<ModuleInstance*>(parm.BoundModule);
  const double bare = NanosecondsPer(600000, [&] {
    ResetScript(&parm);
    instance->Entry(&parm, 2);
  });
  VelmoraUnload(24001, 20);
  const double first = NanosecondsPer(2000, [&] {
    operation();
    VelmoraUnload(24001, 20);
  });
  if (!ok) {
    fprintf(stderr, "dispatch_timing: an operation failed\n");
    return 1;
  }
  printf("complete operation (1, 2, 4), module held: %.0f ns\n", held);
  printf("bare entry call of the module: %.1f ns (three per operation)\n", bare);
  printf("first operation from an image list + unload: %.1f us\n", first / 1000.0);
  return 0;
}
