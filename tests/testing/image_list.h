// An in-memory image list, as applications hand one to the library in place
// of a module directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "modules/search.h"

using namespace modules;  // the test helpers name the layer unqualified

inline ModuleImageList MakeImageList(const ModuleImageEntry* entries, uint32_t count, const char* directory = nullptr) {
  ModuleImageList list{};
  strcpy(list.Marker, kImageListMarker);
  list.Count = count;
  list.Entries = entries;
  list.Directory = directory;
  return list;
}

// The entry that serves `image` under `name`; both must outlive the list.
inline ModuleImageEntry ImageEntry(const char* name, const std::vector<uint8_t>& image) {
  return {name, image.data(), static_cast<uint32_t>(image.size())};
}

// One module image served under each of `names` (literals). It owns the
// bytes the list points to, so it can be neither copied nor moved.
struct ImageList {
  explicit ImageList(std::vector<uint8_t> bytes, std::initializer_list<const char*> names = {"vlxn2420"})
      : image(std::move(bytes)) {
    for (const char* name : names) entries.push_back(ImageEntry(name, image));
    list = MakeImageList(entries.data(), static_cast<uint32_t>(entries.size()));
  }
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  const std::vector<uint8_t> image;
  std::vector<ModuleImageEntry> entries;
  ModuleImageList list;
};
