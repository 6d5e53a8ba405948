// Calls into a mapped module's own code: its entry point and TLS callbacks,
// with the Windows DLL entry convention and the image base as module handle.
#pragma once

#include <cstdint>

namespace peld {

// Calls the function at address with (base, reason, 0). A fault inside it
// that the platform contains (win32) is traced as "PELD: <caller>: <what>
// raised exception 0x<code> at process attach" (or detach) and gives false;
// otherwise *result holds what the function returned.
bool CallModuleCode(const char* caller, const char* what, uintptr_t address, uint8_t* base, uint32_t reason,
                    int* result);

}  // namespace peld
