// Marks the definitions of exported functions. The win32 build names its exports
// in exports/ZUZU20.def; the host build hides everything else from its shared
// library.
#pragma once

#if defined(_WIN32)
#define VLM_EXPORTED
#else
#define VLM_EXPORTED __attribute__((visibility("default")))
#endif
