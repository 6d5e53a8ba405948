// Fuzz target for the in-memory loader: maps arbitrary images, binding them
// through the library's own import redirection, looks up exports and the
// module name, and frees the module. No fuzzed code may run, so the harness
// clears the entry point and the TLS directory (whose callbacks the loader
// calls) of the image before the load: a packed image is expanded here first
// and its expansion loaded, and an expansion that is packed again is skipped
// (the library expands once and refuses what is still packed, so a second
// expansion here would map what the library never maps). A loaded module
// whose mapped headers name an entry point or TLS is a fault: the loader
// keeps the headers it checked.
#include <cstdint>
#include <cstring>
#include <vector>

#include "peld/instance.h"
#include "peld/pe_image.h"
#include "modules/import_redirect.h"
#include "peld/peld.h"

using namespace modules;  // the layer under test

namespace {

// Larger images only make the fuzzer spend its time clearing memory.
constexpr uint32_t kLargestImage = 1u << 24;

bool ClearEntryPoint(std::vector<uint8_t>& image) {
  if (image.size() < peld::kDosHeaderSize) return true;  // refused before any entry
  const uint32_t lfanew = peld::Dword(&image[peld::kDosLfanew]);
  if (lfanew > image.size() || image.size() - lfanew < peld::kNtHeadersSize) return true;
  uint8_t* nt = &image[lfanew];
  if (peld::Dword(nt + peld::kNtSizeOfImage) > kLargestImage ||
      peld::Dword(nt + peld::kNtSectionAlignment) > kLargestImage)
    return false;
  memset(nt + peld::kNtEntryPoint, 0, 4);
  memset(nt + peld::kNtDataDirectory + peld::kDirectoryTls * 8, 0, 8);
  return true;
}

void LookUp(PeInstance* instance, const uint8_t* data, size_t size) {
  for (uintptr_t ordinal : {0u, 1u, 2u, 6u, 0xFFFFu})
    peGetProcAddress(instance, reinterpret_cast<const char*>(ordinal));
  for (const char* name : {"", "a", "Velmora", "VlmOp32"}) peGetProcAddress(instance, name);
  // A name from the input's last bytes, so the fuzzer can match its own exports.
  char tail[17] = {};
  const size_t tailLength = size < 16 ? size : 16;
  memcpy(tail, data + size - tailLength, tailLength);
  peGetProcAddress(instance, tail);
  char fileName[8];
  peGetModuleFileName(instance, fileName, sizeof fileName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  const uint32_t expanded = peExpandedSize(data, static_cast<uint32_t>(size));
  if (expanded != 0) {
    if (expanded > kLargestImage) return 0;
    image.assign(expanded, 0);
    if (!peUnpack(data, static_cast<uint32_t>(size), image.data())) return 0;
    if (image.size() >= 2 && image[0] == 'S' && image[1] == 'S') return 0;
  }
  if (!ClearEntryPoint(image)) return 0;

  PeInstance* instance =
      peLoadLibrary("fuzzed.dll", image.data(), static_cast<uint32_t>(image.size()), LibraryImportResolver());
  if (instance == nullptr) return 0;
  peld::MappedImage mapped;
  if (!peld::OpenInstance(instance, &mapped) || mapped.NtField(peld::kNtEntryPoint) != 0 ||
      mapped.Directory(peld::kDirectoryTls, 0) != 0)
    __builtin_trap();
  LookUp(instance, data, size);
  peFreeLibrary(instance);
  return 0;
}
