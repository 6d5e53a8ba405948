// Reads the export and import directories of a PE image file, for tests that
// pin the DLL's binary interface. Every table is read within the bounds its
// directory declares; a malformed file gives an empty result and an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PeExports {
  uint32_t ordinalBase = 0;
  uint32_t functionCount = 0;
  std::map<std::string, uint32_t> nameToOrdinal;
  std::map<uint32_t, uint32_t> ordinalToRva;  // only ordinals with an address
  // Ordinals whose address lies inside the export directory: the text there
  // ("DLL.Name" or "DLL.#N") names the function they forward to.
  std::map<uint32_t, std::string> forwarders;
};

struct PeFile {
  std::string error;  // empty when the file was read
  bool wide = false;  // a 64-bit (PE32+) image
  PeExports exports;
  std::vector<std::string> importedModules;
};

PeFile ReadPeFile(const std::string& path);
