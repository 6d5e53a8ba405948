// Static thread-local storage of a mapped module. A module's code finds its
// thread's block through its TLS index in the system's TLS array. The system
// gave the library's own image an index and a block in every thread, which
// the library's code does not use; a mapped module gets that index, and the
// block there becomes a copy of the module's template in every thread: the
// thread that loads it, every other thread of the process at the load (each
// suspended while its element changes), every thread created while it is
// loaded (the library's thread notifications), and any thread still without
// one at its first call into the module through the dispatcher
// (pePrepareThread). One loaded module at a time can hold that index; a
// second module with thread-local data is refused while the first is loaded.
#pragma once

#include <cstdint>

#include "peld/load_error.h"
#include "peld/pe_image.h"

struct PeInstance;

namespace peld {

// Reads and checks the TLS directory (rva, size) of the mapped image at
// base, gives the module its index and the loading thread its block. An
// image without thread-local data (none, or only the few zero bytes of a C
// runtime's markers) shares the library's block and takes no index of its own.
LoadError StartModuleTls(PeInstance* instance, uint8_t* base, const RvaView& image, uint32_t rva, uint32_t size);

// Calls the module's TLS callbacks, in order, with the reason, on behalf of
// caller (the loader function, for the trace). False when one of them raised
// an exception that was contained; the callbacks after it are not called.
bool NotifyModuleTls(PeInstance* instance, uint32_t reason, const char* caller);

// Ends what StartModuleTls began: the index is free for the next module.
// Blocks stay in their threads' arrays, where the system frees them when the
// thread ends (or the next module's block replaces them).
void StopModuleTls(PeInstance* instance);

}  // namespace peld
