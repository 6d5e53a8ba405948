/*
 * Answers lookups by linear scan over a constant table filled in at build time, so callers need no
 * lock and own nothing they get back.
 */
#include "modules/library_ordinals.h"

#include <cstring>

namespace {

struct LibraryExport {
  uint16_t ordinal;
  const char* name;
  const char* function;  // the name of the function behind the export
};

// Generated from exports/ZUZU20.def: one per export.
constexpr LibraryExport kLibraryExports[] = {
#include "library_ordinals.inc"
};

// The match is exact, case and decoration included; an unknown name gives null.
const LibraryExport* ByName(const char* name) {
  for (const LibraryExport& entry : kLibraryExports)
    if (strcmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

}  // namespace

const char* LibraryExportName(uint16_t ordinal) {
  for (const LibraryExport& entry : kLibraryExports)
    if (entry.ordinal == ordinal) return entry.name;
  return nullptr;
}

bool SameLibraryFunction(const char* exportName, const char* otherExportName) {
  const LibraryExport* one = ByName(exportName);
  const LibraryExport* other = ByName(otherExportName);
  // An unlisted name matches nothing, not even itself. The function names are compared as text
  // because equal literals need not share an address.
  return one != nullptr && other != nullptr && strcmp(one->function, other->function) == 0;
}
