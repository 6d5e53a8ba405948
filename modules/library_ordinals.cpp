#include "modules/library_ordinals.h"

namespace {

struct LibraryExport {
  uint16_t ordinal;
  const char* name;
};

// Generated from exports/ZUZU20.def: {ordinal, "name"}, one per export.
constexpr LibraryExport kLibraryExports[] = {
#include "library_ordinals.inc"
};

}  // namespace

const char* LibraryExportName(uint16_t ordinal) {
  for (const LibraryExport& entry : kLibraryExports)
    if (entry.ordinal == ordinal) return entry.name;
  return nullptr;
}
