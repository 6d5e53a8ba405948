// peLoadLibrary: a pipeline of steps over one LoadState. Each step either
// advances or names an error; the one failure path releases whatever the
// state holds at that point, so a failed load leaves nothing behind.
#include <cstring>

#include "peld/imports.h"
#include "peld/instance.h"
#include "peld/load_error.h"
#include "peld/module_code.h"
#include "peld/pack_table.h"
#include "peld/pe_image.h"
#include "peld/peld.h"
#include "peld/tls.h"
#include "platform/platform.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace peld {
namespace {

constexpr uint32_t kSectionArrayLimit = 65536;

struct LoadState {
  const char* name;
  const uint8_t* image;  // the caller's bytes, or the expansion buffer
  uint32_t size;
  const PeImportResolver* resolver;
  uint8_t* expanded = nullptr;
  PeInstance* instance = nullptr;
  uint8_t dos[kDosHeaderSize];
  uint8_t nt[kNtHeadersSize];
  uint32_t lfanew = 0;
  const uint8_t* sections = nullptr;  // in the caller's bytes, checked in range
  uint32_t sectionCount = 0;
  uint8_t* block = nullptr;
  uint32_t blockSize = 0;
  uint8_t* base = nullptr;
  uint32_t imageSize = 0;
  uint32_t acquiredModules = 0;  // descriptors whose module the resolver gave
  bool tlsStarted = false;

  uint32_t Nt(uint32_t offset) const { return Dword(nt + offset); }
  uint32_t Directory(uint32_t index, uint32_t field) const {
    return Nt(kNtDataDirectory + index * 8 + field);
  }
  RvaView Image() const { return {base, 0, imageSize}; }
};

// A packed image is expanded first; the later steps read the expansion. An
// expansion that is itself packed is no PE image and fails the header check.
LoadError ExpandIfPacked(LoadState& s) {
  switch (PackedFormOf(s.image, s.size)) {
    case PackedForm::kPlain: return kStepDone;
    case PackedForm::kDamaged: return kInvalidImage;
    case PackedForm::kPacked: break;
  }
  const uint32_t expanded = Dword(s.image + kPackExpandedSizeOffset);
  // No code of the stream yields more than 67 bytes from 3: a larger
  // declared size cannot be met, and is refused before it is allocated.
  if (expanded > uint64_t(s.size - kPackHeaderSize) * kPackLargestExpansion) return kInvalidImage;
  if (expanded > UINT32_MAX - 4) return kNoMemory;
  s.expanded = static_cast<uint8_t*>(vlmosMalloc(expanded + 4));
  if (s.expanded == nullptr) return kNoMemory;
  if (!peUnpack(s.image, s.size, s.expanded)) return kInvalidImage;
  s.image = s.expanded;
  s.size = expanded;
  return kStepDone;
}

// The instance record keeps its own copy of the name.
LoadError CreateInstance(LoadState& s) {
  const size_t length = strlen(s.name);
  if (length >= UINT32_MAX) return kNoMemory;
  s.instance = static_cast<PeInstance*>(vlmosCalloc(1, sizeof(PeInstance)));
  if (s.instance == nullptr) return kNoMemory;
  s.instance->FileName = static_cast<char*>(vlmosMalloc(static_cast<uint32_t>(length + 1)));
  if (s.instance->FileName == nullptr) return kNoMemory;
  memcpy(s.instance->FileName, s.name, length + 1);
  s.instance->Resolver = s.resolver;
  return kStepDone;
}

// DOS and NT headers, the section header array. Only a 32-bit image for the
// i386 processor is mapped: the offsets read below are those of its headers.
LoadError ReadHeaders(LoadState& s) {
  if (!peReadAt(s.dos, s.image, s.size, 0, kDosHeaderSize)) return kInvalidImage;
  if (s.dos[0] != 'M' || s.dos[1] != 'Z') return kInvalidImage;
  s.lfanew = Dword(s.dos + kDosLfanew);
  if (!peReadAt(s.nt, s.image, s.size, s.lfanew, kNtHeadersSize)) return kInvalidImage;
  if (memcmp(s.nt, "PE\0\0", 4) != 0) return kInvalidImage;
  if (Word(s.nt + kNtMachine) != kMachineI386 || Word(s.nt + kNtOptionalMagic) != kOptionalMagicPe32) {
    TraceMessage("PELD: peLoadLibrary: not a 32-bit i386 image");
    return kInvalidImage;
  }
  // The section headers fill the header region after the NT headers.
  const uint32_t headers = s.Nt(kNtSizeOfHeaders);
  const uint32_t arrayStart = s.lfanew + kNtHeadersSize;  // no wrap: the read above fit
  if (headers < arrayStart || headers - arrayStart >= kSectionArrayLimit) {
    TraceMessage("PELD: peLoadLibrary: section header array >= 64K");
    return kInvalidImage;
  }
  const uint32_t arraySize = headers - arrayStart;
  if (!Fits(arrayStart, arraySize, s.size)) return kInvalidImage;
  s.sections = s.image + arrayStart;
  s.sectionCount = Word(s.nt + kNtNumberOfSections);
  if (s.sectionCount * kSectionHeaderSize > arraySize) return kInvalidImage;
  return kStepDone;
}

// The image block and the headers. An image goes to its preferred base when
// that range is free, so it needs no relocation; one without relocations must.
LoadError MapHeaders(LoadState& s) {
  const uint32_t alignment = s.Nt(kNtSectionAlignment);
  s.imageSize = s.Nt(kNtSizeOfImage);
  const uint32_t headers = s.Nt(kNtSizeOfHeaders);
  if (alignment == 0 || headers > s.imageSize) return kInvalidImage;
  if (s.imageSize > UINT32_MAX - (alignment - 1)) return kNoMemory;
  s.blockSize = ImageBlockSize(s.imageSize, alignment);
  const uint32_t preferred = s.Nt(kNtImageBase);
  s.block = ReserveImageBlock(s.blockSize, preferred % alignment == 0 ? preferred : 0);
  if (s.block == nullptr) return kNoMemory;
  const uintptr_t address = reinterpret_cast<uintptr_t>(s.block);
  s.base = s.block + (alignment - address % alignment) % alignment;
  if (!peReadAt(s.base, s.image, s.size, 0, headers)) return kInvalidImage;
  s.instance->Block = s.block;
  s.instance->BlockSize = s.blockSize;
  s.instance->ImageOffset =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.base) - reinterpret_cast<uintptr_t>(s.instance));
  return kStepDone;
}

// Sections to their virtual addresses, zero beyond their file data. Fresh
// page memory is zero already: only bytes an earlier section's data spilled
// into are cleared, so untouched pages stay untouched.
LoadError MapSections(LoadState& s) {
  uint32_t writtenEnd = s.Nt(kNtSizeOfHeaders);  // no byte past it written yet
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
    }
    const uint32_t zeroFrom = address + copied;  // no wrap: Fits above
    if (virtualSize > copied && writtenEnd > zeroFrom) {
      const uint32_t zeroEnd = address + virtualSize < writtenEnd ? address + virtualSize : writtenEnd;
      memset(s.base + zeroFrom, 0, zeroEnd - zeroFrom);
    }
    if (copied != 0 && address + copied > writtenEnd) writtenEnd = address + copied;
  }
  return kStepDone;
}

// Base relocations, applied whatever the delta (0 included: the table is
// checked either way). An image without them runs only at its own base.
LoadError Relocate(LoadState& s) {
  const uint32_t rva = s.Directory(kDirectoryRelocation, 0);
  const uint32_t size = s.Directory(kDirectoryRelocation, 4);
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.base)) - s.Nt(kNtImageBase);
  if (rva == 0 || size == 0) {
    if (delta == 0 || (Word(s.nt + kNtCharacteristics) & kFileRelocsStripped) == 0) return kStepDone;
    TraceMessage("PELD: peLoadLibrary: image without relocations, its base address is taken");
    return kInvalidImage;
  }
  if (!Fits(rva, size, s.imageSize)) return kInvalidImage;
  if (!peRelocate(s.base, s.base + s.imageSize, s.Nt(kNtSizeOfHeaders), s.base + rva, size, delta))
    return kInvalidImage;
  return kStepDone;
}

LoadError Bind(LoadState& s) {
  return BindImports(s.Image(), s.Directory(kDirectoryImport, 0), *s.resolver, &s.acquiredModules);
}

// Static thread-local storage: the module's own index and a block for each
// thread, filled from its template.
LoadError StartTls(LoadState& s) {
  const LoadError error = StartModuleTls(s.instance, s.base, s.Image(), s.Directory(kDirectoryTls, 0),
                                         s.Directory(kDirectoryTls, 4));
  s.tlsStarted = error == kStepDone;
  return error;
}

// Sections, relocations, import bindings and the TLS index may only write into the image
// beyond its headers: every later lookup and the unload trust the mapped
// headers, which were checked as read.
LoadError KeepHeaders(LoadState& s) {
  const uint32_t headers = s.Nt(kNtSizeOfHeaders);
  return memcmp(s.base, s.image, headers) == 0 ? kStepDone : kInvalidImage;
}

// Page protection, then the process-attach call (TLS callbacks first). A
// module whose code faults there is treated as one that refused: it is not
// called again and nothing of it stays mapped.
LoadError Attach(LoadState& s) {
  if (!ProtectImage(s.block, s.blockSize, s.base, s.base + s.lfanew + kNtHeadersSize, s.sectionCount))
    return kNoMemory;
  if (!NotifyModuleTls(s.instance, platform::kProcessAttach, "peLoadLibrary")) return kEntryRefused;
  const uint32_t entry = s.Nt(kNtEntryPoint);
  if (entry == 0) return kStepDone;
  int attached = 0;
  if (!CallModuleCode("peLoadLibrary", "the entry point", reinterpret_cast<uintptr_t>(s.base + entry), s.base,
                      platform::kProcessAttach, &attached))
    return kEntryRefused;
  return attached == 0 ? kEntryRefused : kStepDone;
}

void ReleaseLoadState(LoadState& s) {
  if (s.acquiredModules != 0) ReleaseImports(s.Image(), s.Directory(kDirectoryImport, 0), *s.resolver, s.acquiredModules);
  if (s.tlsStarted) StopModuleTls(s.instance);
  ReleaseImageBlock(s.block, s.blockSize);
  if (s.instance != nullptr) {
    s.instance->Magic = 0;
    vlmosFree(s.instance->FileName);
    vlmosFree(s.instance);
  }
  vlmosFree(s.expanded);
}

}  // namespace
}  // namespace peld

PeInstance* peLoadLibrary(const char* name, const void* image, uint32_t size, const PeImportResolver* resolver) {
  using namespace peld;
  LoadState s;
  s.name = name != nullptr ? name : "";
  s.image = static_cast<const uint8_t*>(image);
  s.size = image != nullptr ? size : 0;
  s.resolver = resolver != nullptr ? resolver : peSystemImportResolver();
  using Step = LoadError (*)(LoadState&);
  static const Step kSteps[] = {ExpandIfPacked, CreateInstance, ReadHeaders, MapHeaders,  MapSections,
                                Relocate,       Bind,           StartTls,    KeepHeaders, Attach};
  for (Step step : kSteps) {
    const LoadError error = step(s);
    if (error != kStepDone) {
      ReleaseLoadState(s);
      TraceLoadError(s.name, error);
      return nullptr;
    }
  }
  vlmosFree(s.expanded);
  s.instance->Magic = kInstanceMagic;
  return s.instance;
}
