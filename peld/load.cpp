// peLoadLibrary: a pipeline of steps over one LoadState. Each step either
// advances or names an error; the one failure path releases whatever the
// state holds at that point, so a failed load leaves nothing behind.
#include <cstring>

#include "peld/import_redirect.h"
#include "peld/pack_table.h"
#include "peld/pe_image.h"
#include "peld/peld.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace peld {
namespace {

enum LoadError : uint32_t {
  kLoaded = 0,
  kEntryRefused = 1,
  kImportModule = 3,
  kNoMemory = 4,
  kInvalidImage = 5,
  kImportFunction = 6,
};

constexpr uint32_t kSectionArrayLimit = 65536;

using DllEntry = int(VLMAPI*)(void* instance, uint32_t reason, void* reserved);

struct LoadState {
  const char* name;
  const uint8_t* image;  // the caller's bytes, or the expansion buffer
  uint32_t size;
  uint8_t* expanded = nullptr;
  char* fileName = nullptr;
  uint8_t dos[kDosHeaderSize];
  uint8_t nt[kNtHeadersSize];
  uint32_t lfanew = 0;
  uint8_t* sections = nullptr;
  uint32_t sectionCount = 0;
  uint32_t sectionArraySize = 0;
  uint8_t* block = nullptr;
  uint32_t blockSize = 0;
  uint8_t* base = nullptr;
  uint32_t imageSize = 0;
  ImportRange importRange = {0, 0};
  bool importRangeFound = false;
  uint8_t* importCopy = nullptr;
  uint32_t acquiredModules = 0;  // descriptors whose module ImportLoadLibrary gave

  uint32_t Nt(uint32_t offset) const { return Dword(nt + offset); }
  uint32_t Directory(uint32_t index, uint32_t field) const {
    return Nt(kNtDataDirectory + index * 8 + field);
  }
};

// A packed image is expanded first; the later steps read the expansion.
LoadError ExpandIfPacked(LoadState& s) {
  uint8_t magic[2];
  if (!peReadAt(magic, s.image, s.size, 0, 2)) return kInvalidImage;
  if (magic[0] != 'S' || magic[1] != 'S') return kLoaded;
  uint8_t expandedSize[4];
  if (!peReadAt(expandedSize, s.image, s.size, kPackExpandedSizeOffset, 4) || s.size < kPackHeaderSize)
    return kInvalidImage;
  const uint32_t expanded = Dword(expandedSize);
  // No code of the stream yields more than 67 bytes from 3: a larger
  // declared size cannot be met, and is refused before it is allocated.
  if (expanded > uint64_t(s.size - kPackHeaderSize) * kPackLargestExpansion) return kInvalidImage;
  if (expanded > UINT32_MAX - 4) return kNoMemory;
  s.expanded = static_cast<uint8_t*>(vlmosMalloc(expanded + 4));
  if (s.expanded == nullptr) return kNoMemory;
  if (!peUnpack(s.image, s.size, s.expanded)) return kInvalidImage;
  s.image = s.expanded;
  s.size = expanded;
  return kLoaded;
}

// The instance keeps its own copy of the name.
LoadError CopyName(LoadState& s) {
  const size_t length = strlen(s.name);
  if (length >= UINT32_MAX) return kNoMemory;
  s.fileName = static_cast<char*>(vlmosMalloc(static_cast<uint32_t>(length + 1)));
  if (s.fileName == nullptr) return kNoMemory;
  memcpy(s.fileName, s.name, length + 1);
  return kLoaded;
}

// DOS and NT headers, the section header array.
LoadError ReadHeaders(LoadState& s) {
  if (!peReadAt(s.dos, s.image, s.size, 0, kDosHeaderSize)) return kInvalidImage;
  if (s.dos[0] != 'M' || s.dos[1] != 'Z') return kInvalidImage;
  s.lfanew = Dword(s.dos + kDosLfanew);
  if (!peReadAt(s.nt, s.image, s.size, s.lfanew, kNtHeadersSize)) return kInvalidImage;
  if (memcmp(s.nt, "PE\0\0", 4) != 0) return kInvalidImage;
  // The section headers fill the header region after the NT headers.
  const uint32_t headers = s.Nt(kNtSizeOfHeaders);
  const uint32_t arrayStart = s.lfanew + kNtHeadersSize;  // no wrap: the read above fit
  if (headers < arrayStart || headers - arrayStart >= kSectionArrayLimit) {
    TraceMessage("PELD: peLoadLibrary: section header array >= 64K");
    return kInvalidImage;
  }
  s.sectionArraySize = headers - arrayStart;
  s.sections = static_cast<uint8_t*>(vlmosMalloc(s.sectionArraySize));
  if (s.sections == nullptr) return kNoMemory;
  if (!peReadAt(s.sections, s.image, s.size, arrayStart, s.sectionArraySize)) return kInvalidImage;
  s.sectionCount = Word(s.nt + kNtNumberOfSections);
  if (s.sectionCount * kSectionHeaderSize > s.sectionArraySize) return kInvalidImage;
  return kLoaded;
}

// The instance block, the headers and the bookkeeping words.
LoadError MapHeaders(LoadState& s) {
  const uint32_t alignment = s.Nt(kNtSectionAlignment);
  s.imageSize = s.Nt(kNtSizeOfImage);
  const uint32_t headers = s.Nt(kNtSizeOfHeaders);
  if (alignment == 0 || headers > s.imageSize) return kInvalidImage;
  if (s.imageSize > UINT32_MAX - (alignment - 1)) return kNoMemory;
  s.blockSize = s.imageSize + (alignment - 1);
  s.block = ReserveImageBlock(s.blockSize);
  if (s.block == nullptr) return kNoMemory;
  const uintptr_t address = reinterpret_cast<uintptr_t>(s.block);
  const uint32_t offset = static_cast<uint32_t>((alignment - address % alignment) % alignment);
  s.base = s.block + offset;
  if (!peReadAt(s.base, s.image, s.size, 0, headers)) return kInvalidImage;
  StoreDword(s.block + kInstanceImageOffset, offset);
  memcpy(s.block + kInstanceFileName, &s.fileName, sizeof s.fileName);
  return kLoaded;
}

// Sections to their virtual addresses, zero beyond their file data.
LoadError MapSections(LoadState& s) {
  const uint32_t importRva = s.Directory(kDirectoryImport, 0);
  for (uint32_t i = 0; i < s.sectionCount; ++i) {
    const uint8_t* section = s.sections + i * kSectionHeaderSize;
    const uint32_t virtualSize = Dword(section + kSectionVirtualSize);
    const uint32_t address = Dword(section + kSectionVirtualAddress);
    const uint32_t raw = Dword(section + kSectionSizeOfRawData);
    const uint32_t pointer = Dword(section + kSectionPointerToRawData);
    if (!Fits(address, raw > virtualSize ? raw : virtualSize, s.imageSize)) return kInvalidImage;
    uint32_t copied = 0;
    if (pointer != 0 && raw != 0) {
      if (!peReadAt(s.base + address, s.image, s.size, pointer, raw)) return kInvalidImage;
      copied = raw;
      if (importRva >= address && importRva - address < raw) {
        s.importRange = {address, raw};
        s.importRangeFound = true;
      }
    }
    if (virtualSize > copied) memset(s.base + address + copied, 0, virtualSize - copied);
  }
  vlmosFree(s.sections);  // the mapped headers keep a copy
  s.sections = nullptr;
  return kLoaded;
}

// Base relocations, applied whatever the delta (0 included).
LoadError Relocate(LoadState& s) {
  const uint32_t rva = s.Directory(kDirectoryRelocation, 0);
  if (rva == 0) return kLoaded;
  const uint32_t size = s.Directory(kDirectoryRelocation, 4);
  if (!Fits(rva, size, s.imageSize)) return kInvalidImage;
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.base)) - s.Nt(kNtImageBase);
  if (!peRelocate(s.base, s.base + s.imageSize, s.base + rva, size, delta)) return kInvalidImage;
  return kLoaded;
}

// Imports, read from a copy of their range while the mapped import address
// table is written.
LoadError BindImports(LoadState& s) {
  const uint32_t importRva = s.Directory(kDirectoryImport, 0);
  if (!s.importRangeFound) s.importRange = {importRva, s.Directory(kDirectoryImport, 4)};
  const ImportRange range = s.importRange;
  if (range.size == 0) return kLoaded;
  if (!Fits(range.start, range.size, s.imageSize)) return kInvalidImage;
  s.importCopy = static_cast<uint8_t*>(vlmosMalloc(range.size));
  if (s.importCopy == nullptr) return kNoMemory;
  memcpy(s.importCopy, s.base + range.start, range.size);
  const RvaView view = {s.importCopy, range.start, range.size};
  for (uint32_t descriptor = importRva;; descriptor += kImportDescriptorSize) {
    if (descriptor < importRva || !view.Contains(descriptor, kImportDescriptorSize)) return kInvalidImage;
    const uint8_t* fields = view.At(descriptor);
    if (Dword(fields + kImportOriginalFirstThunk) == 0) break;
    const char* moduleName = view.String(Dword(fields + kImportName));
    if (moduleName == nullptr) return kInvalidImage;
    void* module = ImportLoadLibrary(moduleName);
    if (module == nullptr) return kImportModule;
    ++s.acquiredModules;
    for (uint32_t thunk = Dword(fields + kImportFirstThunk);; thunk += 4) {
      uint32_t element;
      if (!view.ReadDword(thunk, &element)) return kInvalidImage;  // also ends a wrapped walk
      if (element == 0) break;
      if (element & 0x80000000u) return kImportFunction;
      if (element > UINT32_MAX - 2) return kInvalidImage;
      const char* function = view.String(element + 2);
      if (function == nullptr) return kInvalidImage;
      void* address = ImportGetProcAddress(module, function);
      if (address == nullptr) return kImportFunction;
      const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
      StoreDword(s.importCopy + (thunk - range.start), value);
      StoreDword(s.base + thunk, value);
    }
  }
  // The copy stays until the load ends: a refused attach releases the
  // imports by the names it holds.
  return kLoaded;
}

// Sections, relocations and import bindings may only write into the image
// beyond its headers: every later lookup and the unload trust the mapped
// headers and the instance's bookkeeping words, which were checked as read.
LoadError KeepHeaders(LoadState& s) {
  const uint32_t headers = s.Nt(kNtSizeOfHeaders);
  // With the image less than 8 bytes into the block, the bookkeeping words
  // take the first bytes of the DOS header, which nothing reads after the load.
  const uint32_t offset = static_cast<uint32_t>(s.base - s.block);
  const uint32_t from = offset < kInstanceBookkeepingSize ? kInstanceBookkeepingSize - offset : 0;
  if (headers > from && memcmp(s.base + from, s.image + from, headers - from) != 0) return kInvalidImage;
  char* fileName;
  memcpy(&fileName, s.block + kInstanceFileName, sizeof fileName);
  if (Dword(s.block + kInstanceImageOffset) != offset || fileName != s.fileName)
    return kInvalidImage;
  return kLoaded;
}

// Page protection, then the process-attach call.
LoadError Attach(LoadState& s) {
  if (!ProtectImage(s.block, s.blockSize, s.base, s.base + s.lfanew + kNtHeadersSize, s.sectionCount))
    return kNoMemory;
  const uint32_t entry = s.Nt(kNtEntryPoint);
  if (entry == 0) return kLoaded;
  const auto call = reinterpret_cast<DllEntry>(s.base + entry);
  return call(s.block, 1, nullptr) == 0 ? kEntryRefused : kLoaded;
}

// Releases the imports acquired so far, by descriptor name, in order.
void ReleaseAcquiredImports(LoadState& s) {
  if (s.acquiredModules == 0 || s.importCopy == nullptr) return;
  const RvaView view = {s.importCopy, s.importRange.start, s.importRange.size};
  uint32_t descriptor = s.Directory(kDirectoryImport, 0);
  for (uint32_t i = 0; i < s.acquiredModules; ++i, descriptor += kImportDescriptorSize)
    ImportFreeLibrary(view.String(Dword(view.At(descriptor) + kImportName)));
}

void Fail(LoadState& s, uint32_t error) {
  ReleaseAcquiredImports(s);
  vlmosFree(s.importCopy);
  vlmosFree(s.sections);
  ReleaseImageBlock(s.block, s.blockSize);
  vlmosFree(s.fileName);
  vlmosFree(s.expanded);
  // The message carries the whole name: a stack buffer for usual names, the
  // heap for long ones, and the name cut to fit only when that allocation fails.
  static const char kMiddle[] = ":peLoadLibrary:error ";
  char local[256];
  const size_t fixed = 5 + sizeof kMiddle + 10;  // "PELD:", the middle and NUL, digits
  size_t length = strlen(s.name);
  char* message = local;
  if (length > sizeof local - fixed) {
    message = length < UINT32_MAX - fixed ? static_cast<char*>(vlmosMalloc(static_cast<uint32_t>(length + fixed)))
                                          : nullptr;
    if (message == nullptr) {
      message = local;
      length = sizeof local - fixed;
    }
  }
  char* out = message;
  memcpy(out, "PELD:", 5);
  out += 5;
  memcpy(out, s.name, length);
  out += length;
  memcpy(out, kMiddle, sizeof kMiddle - 1);
  out += sizeof kMiddle - 1;
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + error % 10);
    error /= 10;
  } while (error != 0);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  TraceMessage(message);
  if (message != local) vlmosFree(message);
}

}  // namespace
}  // namespace peld

int peReadAt(void* destination, const void* image, uint32_t size, uint32_t offset, uint32_t count) {
  if (!peld::Fits(offset, count, size)) return 0;
  if (count != 0) memcpy(destination, static_cast<const uint8_t*>(image) + offset, count);
  return 1;
}

PeInstance* peLoadLibrary(const char* name, const void* image, uint32_t size) {
  using namespace peld;
  LoadState s;
  s.name = name != nullptr ? name : "";
  s.image = static_cast<const uint8_t*>(image);
  s.size = image != nullptr ? size : 0;
  using Step = LoadError (*)(LoadState&);
  static const Step kSteps[] = {ExpandIfPacked, CopyName, ReadHeaders, MapHeaders,
                                MapSections,    Relocate, BindImports, KeepHeaders, Attach};
  for (Step step : kSteps) {
    const LoadError error = step(s);
    if (error != kLoaded) {
      Fail(s, error);
      return nullptr;
    }
  }
  vlmosFree(s.importCopy);
  vlmosFree(s.expanded);
  return reinterpret_cast<PeInstance*>(s.block);
}
