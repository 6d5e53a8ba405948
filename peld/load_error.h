// Why a load failed: the numbers the failure message carries.
#pragma once

#include <cstdint>

namespace peld {

enum LoadError : uint32_t {
  kStepDone = 0,        // not an error: the step did its part, the next one runs
  kEntryRefused = 1,    // the entry point refused process attach
  kImportModule = 3,    // an imported module cannot be had
  kNoMemory = 4,        // an allocation failed
  kInvalidImage = 5,    // the image is damaged or no 32-bit i386 DLL
  kImportFunction = 6,  // an imported function cannot be found
};

// "PELD:<name>:peLoadLibrary:error <n>" to the trace, formatted in full
// whatever the length of the name.
void TraceLoadError(const char* name, uint32_t error);

}  // namespace peld
