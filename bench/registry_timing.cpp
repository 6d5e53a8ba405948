// Registry timings, printed as plain text: VelmoraLoad plus VelmoraUnload of a
// module the thread already holds (a hash lookup, no I/O), and the first load
// of a module from an in-memory image list (search, mapping, registration),
// with its unload.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "best_time.h"
#include "testing/image_list.h"
#include "testing/test_queue.h"
#include "modules/search.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

int main() {
  const ImageList images(ReadFileBytes((std::string(VLM_MODULE_DIR) + "/peld_plain.dll").c_str()));
  if (images.image.empty()) {
    fprintf(stderr, "registry_timing: peld_plain.dll not found\n");
    return 1;
  }
  const ModuleImageList& list = images.list;
  VelmoraLibInit(nullptr);
  if (VelmoraLoad(24000, 20, &list) != 0) return 1;
  const double held = NanosecondsPer(200000, [&] {
    VelmoraLoad(24000, 20, &list);
    VelmoraUnload(24000, 20);
  });
  VelmoraUnload(24000, 20);
  const double first = NanosecondsPer(2000, [&] {
    VelmoraLoad(24000, 20, &list);
    VelmoraUnload(24000, 20);
  });
  printf("VelmoraLoad + VelmoraUnload, module held: %.0f ns\n", held);
  printf("first load from an image list + unload: %.1f us\n", first / 1000.0);
  return 0;
}
