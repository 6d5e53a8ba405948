// Import redirection: in-memory modules import through these functions. Two
// module names are served by the library itself ("ZUZU20.dll": its own
// exports; "KERNEL32.DLL": heap, global memory and debug output); everything
// else goes to the system loader.
#pragma once

#include <cstdint>

// A module handle: 1 or 2 for the redirected modules, else the system
// loader's handle; null when the module cannot be loaded.
void* ImportLoadLibrary(const char* name);
// The address of a function of a module from ImportLoadLibrary, or null.
void* ImportGetProcAddress(void* module, const char* name);
// Gives back one ImportLoadLibrary of the module, by name.
void ImportFreeLibrary(const char* name);

// Set while the library shuts down for process detach: system modules are
// then left alone by ImportFreeLibrary.
void ImportSetDetaching(bool detaching);
// Test seam: the Instances count of a redirected module (handle 1 or 2).
uint32_t ImportInstances(uintptr_t handle);
