// Static thread-local storage of a mapped module: its TLS directory, checked
// at load, and its callbacks, called with the notifications its entry point
// gets.
#pragma once

#include <cstdint>

#include "peld/load_error.h"
#include "peld/pe_image.h"

struct PeInstance;

namespace peld {

// Reads and checks the TLS directory (rva, size) of the mapped image at base.
// An image without one, or whose template is empty, loads; one with data in
// its template is refused with a trace message, since its code would use a
// slot of the thread's TLS array that belongs to another module.
LoadError StartModuleTls(PeInstance* instance, uint8_t* base, const RvaView& image, uint32_t rva, uint32_t size);

// Calls the module's TLS callbacks, in order, with the reason.
void NotifyModuleTls(PeInstance* instance, uint32_t reason);

// Ends what StartModuleTls began.
void StopModuleTls(PeInstance* instance);

}  // namespace peld
