// The module search: finds an opcode module's image in an in-memory image
// list, an "SSM" resource or a file, and maps it with peLoadLibrary. Takes no
// lock of its own; a load calls it under the group lock.
#pragma once

#include <cstdint>

#include "peld/peld.h"

namespace modules {

// The marker that opens a ModuleImageList.
constexpr char kImageListMarker[] = "\\..\\VlmSsmList";

struct ModuleImageEntry {
  const char* Name;
  const void* Image;
  uint32_t Size;
};
struct ModuleImageList {
  char Marker[16];
  uint32_t Count;
  const ModuleImageEntry* Entries;
  const char* Directory;
};
static_assert(sizeof(ModuleImageEntry) == 12 && sizeof(ModuleImageList) == 28, "32-bit layouts");

// Writes "vlxn%.2u%.2u" of the group and version into a new heap block
// (vlmosFree it); null without memory.
char* BuildModuleName(uint32_t group, uint32_t version);

// The mapped image, or null: the list (when source is one), then the
// resources, then the disk (source's directory alone, or the default order).
PeInstance* FindAndMapModule(const void* source, void* resources, const char* moduleName);

// One directory: DIR\NAME.SSM, then DIR\NAME.DLL (a name with a '.' keeps its
// extension first). Null when neither opens or maps.
PeInstance* SearchDirectory(const char* directory, const char* moduleName);

}  // namespace modules
