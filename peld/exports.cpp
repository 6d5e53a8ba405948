// peGetProcAddress and peGetModuleFileName: lookups on a mapped instance.
// The export table is copied and every table and name is read from the copy,
// within its bounds.
#include <cstring>

#include "peld/instance.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace {
constexpr uint32_t kExportTableLimit = 65536;
constexpr uint32_t kForwarderNameLimit = 512;

// Keeps the forwarder's module acquired until the instance is freed: the
// first lookup through a module records it, later ones give their extra
// acquisition back.
void RecordForwardedModule(PeInstance* instance, const char* module) {
  const PeImportResolver& resolver = *instance->Resolver;
  for (PeForwardedModule* known = instance->Forwarded.load(); known != nullptr; known = known->Next) {
    if (strcmp(known->Name, module) == 0) {
      resolver.ReleaseModule(resolver.Context, module);
      return;
    }
  }
  const size_t length = strlen(module);
  auto* record =
      static_cast<PeForwardedModule*>(vlmosMalloc(static_cast<uint32_t>(sizeof(PeForwardedModule) + length)));
  if (record == nullptr) {
    resolver.ReleaseModule(resolver.Context, module);
    return;
  }
  memcpy(record->Name, module, length + 1);
  record->Next = instance->Forwarded.load();
  while (!instance->Forwarded.compare_exchange_weak(record->Next, record)) {
  }
}

// "DLL.Name" or "DLL.#N", as the system reads a forwarder: the module is
// DLL with ".dll" added, the function a name or an ordinal. Null when the
// text is malformed or the function cannot be had.
void* ResolveForwarder(PeInstance* instance, const char* forwarder) {
  const char* dot = strrchr(forwarder, '.');
  const size_t moduleLength = dot == nullptr ? 0 : static_cast<size_t>(dot - forwarder);
  if (moduleLength == 0 || moduleLength + 5 > kForwarderNameLimit || dot[1] == '\0') return nullptr;
  char module[kForwarderNameLimit];
  memcpy(module, forwarder, moduleLength);
  memcpy(module + moduleLength, ".dll", 5);
  const char* function = dot + 1;
  if (function[0] == '#') {
    uint32_t ordinal = 0;
    for (const char* digit = function + 1; *digit != '\0'; ++digit) {
      if (*digit < '0' || *digit > '9' || ordinal > 6553) return nullptr;
      ordinal = ordinal * 10 + static_cast<uint32_t>(*digit - '0');
    }
    if (function[1] == '\0' || ordinal == 0 || ordinal > 0xFFFF) return nullptr;
    function = reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal));
  }
  const PeImportResolver& resolver = *instance->Resolver;
  void* handle = resolver.AcquireModule(resolver.Context, module);
  if (handle == nullptr) return nullptr;
  void* address = resolver.FindFunction(resolver.Context, handle, function);
  if (address == nullptr) {
    resolver.ReleaseModule(resolver.Context, module);
    return nullptr;
  }
  RecordForwardedModule(instance, module);
  return address;
}
}  // namespace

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
  if (size < kExportDirectorySize || !Fits(rva, size, image.ImageSize)) return nullptr;
  auto* copy = static_cast<uint8_t*>(vlmosMalloc(size));
  if (copy == nullptr) {
    TraceMessage("PELD: peGetProcAddress: vlmosMalloc error");
    return nullptr;
  }
  memcpy(copy, image.Base + rva, size);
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
  // would jump into whatever memory follows (or wrap around the address
  // space). Entry 0 is an unused ordinal slot. An address inside the export
  // table is a forwarder's text, never code.
  uint32_t address;
  if (found && index < functions && index <= (UINT32_MAX - functionTable) / 4 &&
      view.ReadDword(functionTable + 4u * index, &address) && address != 0 && address < image.ImageSize) {
    if (view.Contains(address, 1)) {
      const char* forwarder = view.String(address);
      if (forwarder != nullptr) result = ResolveForwarder(instance, forwarder);
    } else {
      result = image.Base + address;
    }
  }
  vlmosFree(copy);
  return result;
}

uint32_t peGetModuleFileName(PeInstance* instance, char* buffer, uint32_t size) {
  peld::MappedImage image;
  const char* name = nullptr;
  if (peld::OpenInstance(instance, &image)) name = instance->FileName;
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
