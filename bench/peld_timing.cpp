// Loader timings, printed as plain text: peUnpack throughput on the large
// test module and on real DLLs, the packer's output size, and a load /
// ordinal-6 lookup / free cycle of the CRT-less test module with the
// library's loader (and, on Windows, with the system loader on the same
// file). On Windows each DLL named on the command line gets a load / free
// cycle from its bytes with the library's loader (imports through the
// system) beside the system loader's on the same file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "best_time.h"
#include "testing/test_queue.h"
#include "modules/import_redirect.h"
#include "peld/peld.h"
#include "tools/ssmpack/ssm_pack.h"

#include "platform/platform.h"
#include "support/trace.h"

using namespace modules;  // the layer under test

#if defined(_WIN32)
void CompareWithTheSystem(const char* path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.empty()) {
    printf("%s: unreadable\n", path);
    return;
  }
  const char* name = strrchr(path, '/') != nullptr ? strrchr(path, '/') + 1 : path;
  std::string reason;
  SetTraceObserver([](void* context, const char* message) { *static_cast<std::string*>(context) += message; }, &reason);
  PeInstance* probe = peLoadLibrary(name, bytes.data(), uint32_t(bytes.size()), nullptr);
  SetTraceObserver(nullptr, nullptr);
  if (probe == nullptr) {
    printf("%s: refused by peLoadLibrary: %s\n", name, reason.c_str());
    return;
  }
  peFreeLibrary(probe);
  const double memory = MicrosecondsPer(20, [&] {
    PeInstance* module = peLoadLibrary(name, bytes.data(), uint32_t(bytes.size()), nullptr);
    if (module == nullptr) abort();
    peFreeLibrary(module);
  });
  const double system = MicrosecondsPer(20, [&] {
    void* module = platform::LoadSystemModule(path);
    if (module == nullptr) abort();
    platform::ReleaseSystemModule(module);
  });
  printf("| %s | %zu KB | %.0f us | %.0f us | %.2f |\n", name, bytes.size() / 1024, memory, system, memory / system);
}
#endif

// peUnpack on real DLLs (those named on the command line, else the fixed list
// below where present): packed size, packing time and unpack throughput of
// each, the expansion checked against the original bytes. Throughput is
// given for the fastest of 200 expansions (on a shared machine consecutive
// expansions of the same image differ by a third) and for the mean over
// about 20 MB of output (the best of five such runs).
void TimeUnpackOfRealDlls(int argc, char** argv) {
#if defined(_WIN32)
#define VLM_SYSTEM_ROOT "Z:"
#else
#define VLM_SYSTEM_ROOT ""
#endif
  static const char* const kFixedDlls[] = {
#if defined(_WIN32)
    VLM_BIN_DIR "/ZUZU20.dll",
#else
    VLM_SOURCE_DIR "/build/win32/bin/ZUZU20.dll",
#endif
    VLM_SYSTEM_ROOT "/usr/lib/i386-linux-gnu/wine/i386-windows/xmllite.dll",
    VLM_SYSTEM_ROOT "/usr/lib/i386-linux-gnu/wine/i386-windows/msvcrt.dll",
    VLM_SYSTEM_ROOT "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll",
    VLM_SYSTEM_ROOT "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll",
  };
#undef VLM_SYSTEM_ROOT
  std::vector<const char*> paths(argv + 1, argv + argc);
  if (paths.empty()) paths.assign(std::begin(kFixedDlls), std::end(kFixedDlls));
  printf("| DLL | size | packed | packing | peUnpack, fastest | GB/s | GB/s, mean |\n|---|---|---|---|---|---|---|\n");
  for (const char* path : paths) {
    const char* name = strrchr(path, '/') != nullptr ? strrchr(path, '/') + 1 : path;
    const std::vector<uint8_t> image = ReadFileBytes(path);
    if (image.empty()) {
      printf("| %s | missing | | | | | |\n", name);
      continue;
    }
    const auto packStart = std::chrono::steady_clock::now();
    const std::vector<uint8_t> packed = SsmPack(image.data(), uint32_t(image.size()));
    const double packMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - packStart).count();
    std::vector<uint8_t> out(image.size());
    if (peUnpack(packed.data(), uint32_t(packed.size()), out.data()) != 1 || out != image) {
      printf("| %s | expansion differs from the image | | | | | |\n", name);
      continue;
    }
    auto expand = [&] { peUnpack(packed.data(), uint32_t(packed.size()), out.data()); };
    double fastestUs = 1e30;
    for (int i = 0; i < 40; ++i) fastestUs = std::min(fastestUs, MicrosecondsPer(1, expand));
    const int rounds = int(std::max<size_t>(3, (20u << 20) / image.size()));
    const double meanUs = MicrosecondsPer(rounds, expand);
    printf("| %s | %zu | %zu (%.1f %%) | %.0f ms | %.0f us | %.2f | %.2f |\n", name, image.size(), packed.size(),
           100.0 * packed.size() / image.size(), packMs, fastestUs, image.size() / fastestUs / 1000.0,
           image.size() / meanUs / 1000.0);
  }
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);  // every line out before a module can end the process
  const std::string dir = VLM_MODULE_DIR;
  const std::vector<uint8_t> large = ReadFileBytes((dir + "/peld_large.dll").c_str());
  const std::vector<uint8_t> plain = ReadFileBytes((dir + "/peld_plain.dll").c_str());
  if (large.empty() || plain.empty()) {
    fprintf(stderr, "peld_timing: test modules missing in %s\n", dir.c_str());
    return 1;
  }
  const auto packStart = std::chrono::steady_clock::now();
  const std::vector<uint8_t> packed = SsmPack(large.data(), uint32_t(large.size()));
  const double packMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - packStart).count();
  std::vector<uint8_t> out(large.size() + 4);
  const double unpackUs = MicrosecondsPer(50, [&] { peUnpack(packed.data(), uint32_t(packed.size()), out.data()); });
  printf("large module: %zu bytes, packed %zu bytes (%.1f%%) in %.0f ms\n", large.size(), packed.size(),
         100.0 * packed.size() / large.size(), packMs);
  printf("peUnpack: %.0f us, %.2f GB/s of output\n", unpackUs, large.size() / unpackUs / 1000.0);
  const std::vector<uint8_t> plainPacked = SsmPack(plain.data(), uint32_t(plain.size()));
  printf("plain module: %zu bytes, packed %zu bytes\n", plain.size(), plainPacked.size());
  TimeUnpackOfRealDlls(argc, argv);

  const double peCycle = MicrosecondsPer(2000, [&] {
    PeInstance* module = peLoadLibrary("peld_plain", plain.data(), uint32_t(plain.size()), LibraryImportResolver());
    if (module == nullptr || peGetProcAddress(module, reinterpret_cast<const char*>(6)) == nullptr) abort();
    peFreeLibrary(module);
  });
  printf("peLoadLibrary + ordinal 6 + peFreeLibrary (plain): %.1f us\n", peCycle);
  const double packedCycle = MicrosecondsPer(2000, [&] {
    PeInstance* module =
        peLoadLibrary("peld_plain", plainPacked.data(), uint32_t(plainPacked.size()), LibraryImportResolver());
    if (module == nullptr) abort();
    peFreeLibrary(module);
  });
  printf("same, packed image: %.1f us\n", packedCycle);
#if defined(_WIN32)
  // The module imports ZUZU20.dll: keep it loaded so the cycle does not
  // include loading and unloading it.
  void* library = platform::LoadSystemModule((std::string(VLM_BIN_DIR) + "/ZUZU20.dll").c_str());
  const std::string path = dir + "/peld_plain.dll";
  const double systemCycle = MicrosecondsPer(300, [&] {
    void* module = platform::LoadSystemModule(path.c_str());
    // An ordinal in place of a name, as the system's GetProcAddress takes it.
    if (module == nullptr || platform::FindSystemFunction(module, reinterpret_cast<const char*>(6)) == nullptr) abort();
    platform::ReleaseSystemModule(module);
  });
  printf("LoadLibrary + GetProcAddress(6) + FreeLibrary (plain): %.1f us; ratio %.3f\n", systemCycle,
         peCycle / systemCycle);
  if (library != nullptr) platform::ReleaseSystemModule(library);
  if (argc > 1) {
    printf(
        "| DLL | size | peLoadLibrary + peFreeLibrary | LoadLibrary + FreeLibrary | ratio |\n|---|---|---|---|---|\n");
    for (int i = 1; i < argc; ++i) CompareWithTheSystem(argv[i]);
  }
#else
  (void)argc;
  (void)argv;
#endif
  return 0;
}
