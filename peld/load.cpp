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
  const char* Name;
  const uint8_t* Image;  // the caller's bytes, or the expansion buffer
  uint32_t Size;
  const PeImportResolver* Resolver;
  uint8_t* Expanded = nullptr;
  PeInstance* Instance = nullptr;
  uint8_t Dos[kDosHeaderSize];
  uint8_t Nt[kNtHeadersSize];
  uint32_t Lfanew = 0;
  const uint8_t* Sections = nullptr;  // in the caller's bytes, checked in range
  uint32_t SectionCount = 0;
  uint8_t* Block = nullptr;
  uint32_t BlockSize = 0;
  uint8_t* Base = nullptr;
  uint32_t ImageSize = 0;
  uint32_t AcquiredModules = 0;  // descriptors whose module the resolver gave
  bool TlsStarted = false;

  uint32_t NtField(uint32_t offset) const { return Dword(Nt + offset); }
  uint32_t Directory(uint32_t index, uint32_t field) const { return NtField(kNtDataDirectory + index * 8 + field); }
  RvaView MappedView() const { return {Base, 0, ImageSize}; }
};

// A packed image is expanded first; the later steps read the expansion. An
// expansion that is itself packed is no PE image and fails the header check.
LoadError ExpandIfPacked(LoadState& s) {
  switch (PackedFormOf(s.Image, s.Size)) {
    case PackedForm::kPlain: return kStepDone;
    case PackedForm::kDamaged: return kInvalidImage;
    case PackedForm::kPacked: break;
  }
  const uint32_t expanded = Dword(s.Image + kPackExpandedSizeOffset);
  // No code of the stream yields more than 67 bytes from 3: a larger
  // declared size cannot be met, and is refused before it is allocated.
  if (expanded > uint64_t(s.Size - kPackHeaderSize) * kPackLargestExpansion) return kInvalidImage;
  if (expanded > UINT32_MAX - 4) return kNoMemory;
  s.Expanded = static_cast<uint8_t*>(vlmosMalloc(expanded + 4));
  if (s.Expanded == nullptr) return kNoMemory;
  if (!peUnpack(s.Image, s.Size, s.Expanded)) return kInvalidImage;
  s.Image = s.Expanded;
  s.Size = expanded;
  return kStepDone;
}

// The instance record keeps its own copy of the name.
LoadError CreateInstance(LoadState& s) {
  const size_t length = strlen(s.Name);
  if (length >= UINT32_MAX) return kNoMemory;
  s.Instance = static_cast<PeInstance*>(vlmosCalloc(1, sizeof(PeInstance)));
  if (s.Instance == nullptr) return kNoMemory;
  s.Instance->FileName = static_cast<char*>(vlmosMalloc(static_cast<uint32_t>(length + 1)));
  if (s.Instance->FileName == nullptr) return kNoMemory;
  memcpy(s.Instance->FileName, s.Name, length + 1);
  s.Instance->Resolver = s.Resolver;
  return kStepDone;
}

// DOS and NT headers, the section header array. Only a 32-bit image for the
// i386 processor is mapped: the offsets read below are those of its headers.
LoadError ReadHeaders(LoadState& s) {
  if (!peReadAt(s.Dos, s.Image, s.Size, 0, kDosHeaderSize)) return kInvalidImage;
  if (s.Dos[0] != 'M' || s.Dos[1] != 'Z') return kInvalidImage;
  s.Lfanew = Dword(s.Dos + kDosLfanew);
  if (!peReadAt(s.Nt, s.Image, s.Size, s.Lfanew, kNtHeadersSize)) return kInvalidImage;
  if (memcmp(s.Nt, "PE\0\0", 4) != 0) return kInvalidImage;
  if (Word(s.Nt + kNtMachine) != kMachineI386 || Word(s.Nt + kNtOptionalMagic) != kOptionalMagicPe32) {
    TraceMessage("PELD: peLoadLibrary: not a 32-bit i386 image");
    return kInvalidImage;
  }
  // The section headers fill the header region after the NT headers.
  const uint32_t headers = s.NtField(kNtSizeOfHeaders);
  const uint32_t arrayStart = s.Lfanew + kNtHeadersSize;  // no wrap: the read above fit
  if (headers < arrayStart || headers - arrayStart >= kSectionArrayLimit) {
    TraceMessage("PELD: peLoadLibrary: section header array >= 64K");
    return kInvalidImage;
  }
  const uint32_t arraySize = headers - arrayStart;
  if (!Fits(arrayStart, arraySize, s.Size)) return kInvalidImage;
  s.Sections = s.Image + arrayStart;
  s.SectionCount = Word(s.Nt + kNtNumberOfSections);
  if (s.SectionCount * kSectionHeaderSize > arraySize) return kInvalidImage;
  return kStepDone;
}

// The image block and the headers. An image goes to its preferred base when
// that range is free, so it needs no relocation; one without relocations must.
LoadError MapHeaders(LoadState& s) {
  const uint32_t alignment = s.NtField(kNtSectionAlignment);
  s.ImageSize = s.NtField(kNtSizeOfImage);
  const uint32_t headers = s.NtField(kNtSizeOfHeaders);
  if (alignment == 0 || headers > s.ImageSize) return kInvalidImage;
  if (s.ImageSize > UINT32_MAX - (alignment - 1)) return kNoMemory;
  s.BlockSize = ImageBlockSize(s.ImageSize, alignment);
  const uint32_t preferred = s.NtField(kNtImageBase);
  s.Block = ReserveImageBlock(s.BlockSize, preferred % alignment == 0 ? preferred : 0);
  if (s.Block == nullptr) return kNoMemory;
  const uintptr_t address = reinterpret_cast<uintptr_t>(s.Block);
  s.Base = s.Block + (alignment - address % alignment) % alignment;
  if (!peReadAt(s.Base, s.Image, s.Size, 0, headers)) return kInvalidImage;
  s.Instance->Block = s.Block;
  s.Instance->BlockSize = s.BlockSize;
  s.Instance->ImageOffset =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.Base) - reinterpret_cast<uintptr_t>(s.Instance));
  return kStepDone;
}

// Sections to their virtual addresses, zero beyond their file data. Fresh
// page memory is zero already: only bytes an earlier section's data spilled
// into are cleared, so untouched pages stay untouched.
LoadError MapSections(LoadState& s) {
  uint32_t writtenEnd = s.NtField(kNtSizeOfHeaders);  // no byte past it written yet
  for (uint32_t i = 0; i < s.SectionCount; ++i) {
    const uint8_t* section = s.Sections + i * kSectionHeaderSize;
    const uint32_t virtualSize = Dword(section + kSectionVirtualSize);
    const uint32_t address = Dword(section + kSectionVirtualAddress);
    const uint32_t raw = Dword(section + kSectionSizeOfRawData);
    const uint32_t pointer = Dword(section + kSectionPointerToRawData);
    if (!Fits(address, raw > virtualSize ? raw : virtualSize, s.ImageSize)) return kInvalidImage;
    uint32_t copied = 0;
    if (pointer != 0 && raw != 0) {
      if (!peReadAt(s.Base + address, s.Image, s.Size, pointer, raw)) return kInvalidImage;
      copied = raw;
    }
    const uint32_t zeroFrom = address + copied;  // no wrap: Fits above
    if (virtualSize > copied && writtenEnd > zeroFrom) {
      const uint32_t zeroEnd = address + virtualSize < writtenEnd ? address + virtualSize : writtenEnd;
      memset(s.Base + zeroFrom, 0, zeroEnd - zeroFrom);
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
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.Base)) - s.NtField(kNtImageBase);
  if (rva == 0 || size == 0) {
    if (delta == 0 || (Word(s.Nt + kNtCharacteristics) & kFileRelocsStripped) == 0) return kStepDone;
    TraceMessage("PELD: peLoadLibrary: image without relocations, its base address is taken");
    return kInvalidImage;
  }
  if (!Fits(rva, size, s.ImageSize)) return kInvalidImage;
  if (!peRelocate(s.Base, s.Base + s.ImageSize, s.NtField(kNtSizeOfHeaders), s.Base + rva, size, delta))
    return kInvalidImage;
  return kStepDone;
}

LoadError Bind(LoadState& s) {
  return BindImports(s.MappedView(), s.Directory(kDirectoryImport, 0), *s.Resolver, &s.AcquiredModules);
}

// Static thread-local storage: the module's own index and a block for each
// thread, filled from its template.
LoadError StartTls(LoadState& s) {
  const LoadError error =
      StartModuleTls(s.Instance, s.Base, s.MappedView(), s.Directory(kDirectoryTls, 0), s.Directory(kDirectoryTls, 4));
  s.TlsStarted = error == kStepDone;
  return error;
}

// Sections, relocations, import bindings and the TLS index may only write into the image
// beyond its headers: every later lookup and the unload trust the mapped
// headers, which were checked as read.
LoadError KeepHeaders(LoadState& s) {
  const uint32_t headers = s.NtField(kNtSizeOfHeaders);
  return memcmp(s.Base, s.Image, headers) == 0 ? kStepDone : kInvalidImage;
}

// Page protection, then the process-attach call (TLS callbacks first). A
// module whose code faults there is treated as one that refused: it is not
// called again and nothing of it stays mapped.
LoadError Attach(LoadState& s) {
  if (!ProtectImage(s.Block, s.BlockSize, s.Base, s.Base + s.Lfanew + kNtHeadersSize, s.SectionCount)) return kNoMemory;
  if (!NotifyModuleTls(s.Instance, platform::kProcessAttach, "peLoadLibrary")) return kEntryRefused;
  const uint32_t entry = s.NtField(kNtEntryPoint);
  if (entry == 0) return kStepDone;
  int attached = 0;
  if (!CallModuleCode("peLoadLibrary", "the entry point", reinterpret_cast<uintptr_t>(s.Base + entry), s.Base,
                      platform::kProcessAttach, &attached))
    return kEntryRefused;
  return attached == 0 ? kEntryRefused : kStepDone;
}

void ReleaseLoadState(LoadState& s) {
  if (s.AcquiredModules != 0)
    ReleaseImports(s.MappedView(), s.Directory(kDirectoryImport, 0), *s.Resolver, s.AcquiredModules);
  if (s.TlsStarted) StopModuleTls(s.Instance);
  ReleaseImageBlock(s.Block, s.BlockSize);
  if (s.Instance != nullptr) {
    s.Instance->Magic = 0;
    vlmosFree(s.Instance->FileName);
    vlmosFree(s.Instance);
  }
  vlmosFree(s.Expanded);
}

}  // namespace
}  // namespace peld

PeInstance* peLoadLibrary(const char* name, const void* image, uint32_t size, const PeImportResolver* resolver) {
  using namespace peld;
  LoadState s;
  s.Name = name != nullptr ? name : "";
  s.Image = static_cast<const uint8_t*>(image);
  s.Size = image != nullptr ? size : 0;
  s.Resolver = resolver != nullptr ? resolver : peSystemImportResolver();
  using Step = LoadError (*)(LoadState&);
  static const Step kSteps[] = {ExpandIfPacked, CreateInstance, ReadHeaders, MapHeaders,  MapSections,
                                Relocate,       Bind,           StartTls,    KeepHeaders, Attach};
  for (Step step : kSteps) {
    const LoadError error = step(s);
    if (error != kStepDone) {
      ReleaseLoadState(s);
      TraceLoadError(s.Name, error);
      return nullptr;
    }
  }
  vlmosFree(s.Expanded);
  s.Instance->Magic = kInstanceMagic;
  return s.Instance;
}
