// Registry timings, printed as plain text: VelmoraLoad plus VelmoraUnload of a
// module the thread already holds (a hash lookup, no I/O), and the first load
// of a module from an in-memory image list (search, mapping, registration),
// with its unload.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/search.h"
#include "zuzu20.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Read(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  return bytes;
}

template <typename Body>
double NanosecondsPer(int rounds, Body body) {
  double best = 1e30;
  for (int trial = 0; trial < 5; ++trial) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<uint8_t> module = Read(std::string(VLM_MODULE_DIR) + "/peld_plain.dll");
  if (module.empty()) {
    fprintf(stderr, "registry_timing: peld_plain.dll not found\n");
    return 1;
  }
  ModuleImageEntry entry{"vlxn2420", module.data(), static_cast<uint32_t>(module.size())};
  ModuleImageList list{};
  strcpy(list.Marker, kImageListMarker);
  list.Count = 1;
  list.Entries = &entry;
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
