// Reading a mapped instance: the image base from the bookkeeping words and
// the NT headers of the mapped image, checked before use.
#pragma once

#include <cstring>

#include "peld/pe_image.h"
#include "peld/peld.h"

namespace peld {

struct MappedImage {
  uint8_t* block;
  uint8_t* base;
  const uint8_t* nt;
  uint32_t imageSize;

  uint32_t Nt(uint32_t offset) const { return Dword(nt + offset); }
  uint32_t Directory(uint32_t index, uint32_t field) const {
    return Nt(kNtDataDirectory + index * 8 + field);
  }
  char* FileName() const {
    char* name;
    memcpy(&name, block + kInstanceFileName, sizeof name);
    return name;
  }
};

// False unless the handle's image has its "PE\0\0" signature. The loader
// mapped the NT headers inside the header region, which is read-only.
inline bool OpenInstance(PeInstance* instance, MappedImage* image) {
  if (instance == nullptr) return false;
  auto* block = reinterpret_cast<uint8_t*>(instance);
  uint8_t* base = block + Dword(block + kInstanceImageOffset);
  const uint8_t* nt = base + Dword(base + kDosLfanew);
  if (memcmp(nt, "PE\0\0", 4) != 0) return false;
  *image = {block, base, nt, Dword(nt + kNtSizeOfImage)};
  return true;
}

}  // namespace peld
