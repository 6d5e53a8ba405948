// The KERNEL32 global-memory functions as in-memory modules get them: blocks
// on the process heap whose handles are their addresses. The replacements
// serve only the blocks they made; any other handle (the clipboard's, OLE's,
// one the application passes in) goes to the system's own functions.
#pragma once

#include <cstdint>

#include "zuzu20.h"

namespace modules {

void* VLMAPI RedirectGlobalAlloc(uint32_t flags, uint32_t size);
void* VLMAPI RedirectGlobalFree(void* memory);
void* VLMAPI RedirectGlobalHandle(void* memory);
void* VLMAPI RedirectGlobalLock(void* memory);
void* VLMAPI RedirectGlobalReAlloc(void* memory, uint32_t size, uint32_t flags);
int VLMAPI RedirectGlobalUnlock(void* memory);

}  // namespace modules
