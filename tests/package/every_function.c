/*
 * Links every function zuzu20.h declares, so that linking this file against
 * an import library fails on any function the library does not resolve, and
 * loading the program fails on any import the DLL does not export. Run, it
 * queries a 1 x 1 grey image and exits 0 when the query identifies it.
 *
 * scripts/test-consumer builds it with mingw against ZUZU20.lib, and for the
 * MSVC ABI with clang and lld-link, without a C runtime: the entry is Start.
 * It does the same at 64 bits against zuzu20query.lib, where the header
 * declares the query and the trace sink alone.
 */
#include "zuzu20.h"

static ParmBlock parm; /* static: zeroed without a call to memset */
static uint8_t image[] = "P5\n1 1\n255\n\x80";

/* External, so that the compiler keeps every entry and with it every import. */
extern const void* const kEveryFunction[];
const void* const kEveryFunction[] = {
#if VLM_HAS_OPERATIONS
    (const void*)Velmora,
    (const void*)VlmOp32,
    (const void*)VelmoraCB,
    (const void*)VelmoraLoadFromRes,
    (const void*)VelmoraLoad,
    (const void*)VelmoraUnload,
    (const void*)VelmoraLibInit,
    (const void*)VelmoraLibInitNest,
    (const void*)VelmoraLibTerm,
    (const void*)VelmoraLibTermNest,
    (const void*)VelmoraLibThreadInit,
    (const void*)VelmoraLibThreadInitNest,
    (const void*)VelmoraLibThreadTerm,
    (const void*)VelmoraLibThreadTermNest,
#endif
    (const void*)VelmoraQuery,
    (const void*)VelmoraTrace,
};

static int CheckEveryFunction(void) {
  parm.InputQueue.Start = parm.InputQueue.Front = image;
  parm.InputQueue.Rear = parm.InputQueue.End = image + sizeof image - 1;
  parm.InputFlags = VLM_INPUT_COMPLETE;
  parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_WIDTH;
  return VelmoraQuery(&parm) == 1 && parm.Head.biCompression == VLM_TYPE_PGM && parm.Head.biWidth == 1 ? 0 : 2;
}

#if defined(_MSC_VER)
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void __stdcall Start(void) { ExitProcess((unsigned)CheckEveryFunction()); }
#else
int main(void) { return CheckEveryFunction(); }
#endif
