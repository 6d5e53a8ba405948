// peGetProcAddress and peGetModuleFileName: read-only lookups on a mapped
// instance. The export table is copied and every table and name is read from
// the copy, within its bounds.
#include <cstring>

#include "peld/instance.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace {
constexpr uint32_t kExportTableLimit = 65536;
}

void* peGetProcAddress(PeInstance* instance, const char* nameOrOrdinal) {
  using namespace peld;
  MappedImage image;
  if (!OpenInstance(instance, &image)) {
    TraceMessage("PELD: peGetProcAddress: invalid instance handle or corrupt memory image");
    return nullptr;
  }
  const uint32_t rva = image.Directory(kDirectoryExport, 0);
  const uint32_t size = image.Directory(kDirectoryExport, 4);
  if (size >= kExportTableLimit) {
    TraceMessage("PELD: peGetProcAddress: export section >= 64K");
    return nullptr;
  }
  if (size < kExportDirectorySize || !Fits(rva, size, image.imageSize)) return nullptr;
  auto* copy = static_cast<uint8_t*>(vlmosMalloc(size));
  if (copy == nullptr) {
    TraceMessage("PELD: peGetProcAddress: vlmosMalloc error");
    return nullptr;
  }
  memcpy(copy, image.base + rva, size);
  const RvaView view = {copy, rva, size};
  const uint32_t functions = Dword(copy + kExportNumberOfFunctions);
  const uint32_t functionTable = Dword(copy + kExportAddressOfFunctions);
  void* result = nullptr;
  bool found = false;
  uint16_t index = 0;
  const uintptr_t value = reinterpret_cast<uintptr_t>(nameOrOrdinal);
  if (value < 65536) {
    index = static_cast<uint16_t>(value - Dword(copy + kExportBase));
    found = true;
  } else {
    const uint32_t names = Dword(copy + kExportNumberOfNames);
    const uint32_t nameTable = Dword(copy + kExportAddressOfNames);
    const uint32_t ordinalTable = Dword(copy + kExportAddressOfNameOrdinals);
    for (uint32_t i = 0; i < names; ++i) {
      uint32_t nameRva;
      if (i > (UINT32_MAX - nameTable) / 4 || !view.ReadDword(nameTable + 4 * i, &nameRva)) break;
      const char* name = view.String(nameRva);
      if (name == nullptr) break;
      if (strcmp(name, nameOrOrdinal) == 0) {
        found = i <= (UINT32_MAX - ordinalTable) / 2 && view.ReadWord(ordinalTable + 2 * i, &index);
        break;
      }
    }
  }
  // An address beyond the image is no function of this module: calling it
  // would jump into whatever memory follows (or wrap around the address space).
  uint32_t address;
  if (found && index < functions && index <= (UINT32_MAX - functionTable) / 4 &&
      view.ReadDword(functionTable + 4u * index, &address) && address < image.imageSize)
    result = image.base + address;
  vlmosFree(copy);
  return result;
}

uint32_t peGetModuleFileName(PeInstance* instance, char* buffer, uint32_t size) {
  peld::MappedImage image;
  const char* name = nullptr;
  if (peld::OpenInstance(instance, &image)) name = image.FileName();
  if (name == nullptr) {
    TraceMessage("PELD: peGetModuleFileName: invalid instance handle or corrupt memory image");
    return 0;
  }
  if (size == 0 || buffer == nullptr) return 0;
  size_t length = strlen(name);
  if (size - 1 < length) length = size - 1;
  memcpy(buffer, name, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}
