// The library's exports by ordinal, read from the module definition at build
// time, so that an opcode module importing from "ZUZU20.dll" by ordinal binds
// to the same function as by name.
#pragma once

#include <cstdint>

namespace modules {

// The export name of the ordinal, or null when the library has none.
const char* LibraryExportName(uint16_t ordinal);
// True when the two export names are one function of the library (as
// "_VlmOp32" and "__VlmOp32@8" are).
bool SameLibraryFunction(const char* exportName, const char* otherExportName);

}  // namespace modules
