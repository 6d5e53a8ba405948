// Import redirection: how the library binds the imports of the modules it
// maps. Two module names are served by the library itself ("ZUZU20.dll": its
// own exports; "KERNEL32.DLL": heap, global memory and debug output);
// everything else goes to the system loader.
#pragma once

#include <cstdint>

#include "peld/peld.h"
#include "platform/platform.h"
#include "zuzu20.h"

namespace modules {

// Marks a replacement: it has the standard calling convention of the system
// function it stands for, and modules call it.
#define REPLACEMENT VLMAPI VLM_CALLED_BY_MODULES

// The resolver every opcode module is loaded with.
const PeImportResolver* LibraryImportResolver();

// A module handle: 1 or 2 for the redirected modules, else the system
// loader's handle; null when the module cannot be loaded.
void* ImportLoadLibrary(const char* name);
// The address of a function (a name, or an ordinal below 65536) of a module
// from ImportLoadLibrary, or null.
void* ImportGetProcAddress(void* module, const char* name);
// Gives back one ImportLoadLibrary of the module, by name.
void ImportFreeLibrary(const char* name);

// Set while the registry unloads everything for process detach: system
// modules are then left alone by ImportFreeLibrary.
void ImportSetDetaching(bool detaching);
// Test seam: the Instances count of a redirected module (handle 1 or 2).
uint32_t ImportInstances(uintptr_t handle);

}  // namespace modules
