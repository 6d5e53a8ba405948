// The instance record behind a PeInstance handle, and reading the mapped
// image through it. The record lives on the heap, apart from the image, so
// the image keeps its headers exactly as in the file: the module's own code,
// its C runtime and the system's resource functions read them at the image
// base.
#pragma once

#include <atomic>
#include <cstring>

#include "peld/pe_image.h"
#include "peld/peld.h"

// A module a forwarded export led to, acquired through the instance's
// resolver and released with the instance.
struct PeForwardedModule {
  PeForwardedModule* Next;
  char Name[1];  // NUL-terminated, as long as the allocation
};

struct PeInstance {
  // The two words of the handle contract come first.
  uint32_t ImageOffset;  // image base = handle + ImageOffset, modulo 2^32
  char* FileName;        // owned by the instance
  uint32_t Magic;        // kInstanceMagic while the instance is live
  uint8_t* Block;        // the image block, and its size as reserved
  uint32_t BlockSize;
  const PeImportResolver* Resolver;
  std::atomic<PeForwardedModule*> Forwarded;
  uint32_t TlsCallbacks;  // RVA of the TLS callback array, 0 for none
  // Thread-local data (TlsGeneration 0: none of its own): the template's RVA
  // and size, the zeros after it, and the number it holds the index under.
  uint32_t TlsTemplate;
  uint32_t TlsTemplateSize;
  uint32_t TlsZeroFill;
  uint32_t TlsGeneration;
};

namespace peld {

constexpr uint32_t kInstanceMagic = 0x444C4550;  // "PELD"

struct MappedImage {
  PeInstance* Instance;
  uint8_t* Base;
  const uint8_t* Nt;
  uint32_t ImageSize;

  uint32_t NtField(uint32_t offset) const { return Dword(Nt + offset); }
  uint32_t Directory(uint32_t index, uint32_t field) const { return NtField(kNtDataDirectory + index * 8 + field); }
};

inline uint8_t* ImageBaseOf(PeInstance* instance) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(instance) + instance->ImageOffset);
}

// False unless the handle is a live instance whose image has its "PE\0\0"
// signature. The loader checked the headers it mapped, which are read-only.
inline bool OpenInstance(PeInstance* instance, MappedImage* image) {
  if (instance == nullptr || instance->Magic != kInstanceMagic) return false;
  uint8_t* base = ImageBaseOf(instance);
  const uint8_t* nt = base + Dword(base + kDosLfanew);
  if (memcmp(nt, "PE\0\0", 4) != 0) return false;
  *image = {instance, base, nt, Dword(nt + kNtSizeOfImage)};
  return true;
}

}  // namespace peld
