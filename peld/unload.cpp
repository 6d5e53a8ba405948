// peFreeLibrary: detach while the imports are still bound, release every
// module the load acquired, then free the instance.
#include <cstring>

#include "peld/import_redirect.h"
#include "peld/instance.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace {
using DllEntry = int(VLMAPI*)(void* instance, uint32_t reason, void* reserved);

void ReleaseImports(const peld::MappedImage& image) {
  using namespace peld;
  const uint8_t* sections = image.nt + kNtHeadersSize;
  const uint32_t count = Word(image.nt + kNtNumberOfSections);
  const uint32_t importRva = image.Directory(kDirectoryImport, 0);
  const ImportRange range = FindImportRange(sections, count, importRva, image.Directory(kDirectoryImport, 4));
  if (range.size == 0 || !Fits(range.start, range.size, image.imageSize)) return;
  auto* copy = static_cast<uint8_t*>(vlmosMalloc(range.size));
  if (copy == nullptr) {
    TraceMessage("PELD: peFreeLibrary: vlmosMalloc error");
    return;
  }
  memcpy(copy, image.base + range.start, range.size);
  const RvaView view = {copy, range.start, range.size};
  for (uint32_t descriptor = importRva;; descriptor += kImportDescriptorSize) {
    if (descriptor < importRva || !view.Contains(descriptor, kImportDescriptorSize)) break;
    const uint8_t* fields = view.At(descriptor);
    if (Dword(fields + kImportOriginalFirstThunk) == 0) break;
    const char* name = view.String(Dword(fields + kImportName));
    if (name == nullptr) break;
    ImportFreeLibrary(name);
  }
  vlmosFree(copy);
}
}  // namespace

void peFreeLibrary(PeInstance* instance) {
  using namespace peld;
  MappedImage image;
  if (!OpenInstance(instance, &image)) {
    TraceMessage("PELD: peFreeLibrary: invalid instance handle or corrupt memory image");
    return;
  }
  const uint32_t entry = image.Nt(kNtEntryPoint);
  if (entry != 0) reinterpret_cast<DllEntry>(image.base + entry)(instance, 0, nullptr);
  vlmosFree(image.FileName());
  ReleaseImports(image);
  // The block size as the load computed it (its header checks guaranteed
  // that the sum does not wrap).
  const uint32_t blockSize = image.imageSize + (image.Nt(kNtSectionAlignment) - 1);
  ReleaseImageBlock(image.block, blockSize);
}
