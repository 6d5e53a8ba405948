#include "modules/library_ordinals.h"

#include <cstring>

namespace modules {

namespace {

struct LibraryExport {
  uint16_t Ordinal;
  const char* Name;
  const char* Function;  // the name of the function behind the export
};

// Generated from exports/ZUZU20.def: one per export.
constexpr LibraryExport kLibraryExports[] = {
#include "library_ordinals.inc"
};

const LibraryExport* ByName(const char* name) {
  for (const LibraryExport& entry : kLibraryExports)
    if (strcmp(entry.Name, name) == 0) return &entry;
  return nullptr;
}

}  // namespace

const char* LibraryExportName(uint16_t ordinal) {
  for (const LibraryExport& entry : kLibraryExports)
    if (entry.Ordinal == ordinal) return entry.Name;
  return nullptr;
}

bool SameLibraryFunction(const char* exportName, const char* otherExportName) {
  const LibraryExport* one = ByName(exportName);
  const LibraryExport* other = ByName(otherExportName);
  return one != nullptr && other != nullptr && strcmp(one->Function, other->Function) == 0;
}

}  // namespace modules
