// An in-memory image list, as applications hand one to the library in place
// of a module directory.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/search.h"

inline ModuleImageList MakeImageList(const ModuleImageEntry* entries, uint32_t count,
                                     const char* directory = nullptr) {
  ModuleImageList list{};
  strcpy(list.Marker, kImageListMarker);
  list.Count = count;
  list.Entries = entries;
  list.Directory = directory;
  return list;
}
