// Three ways of leaving a probe from inside a reader, measured side by side:
// the library's own (GuardedProbe over the compiler's setjmp/longjmp pair),
// a C++ exception caught by the guard, and the C library's setjmp/longjmp.
// Each probe reads four bytes of a queue and then gives up.
#pragma once

#include <cstdint>

#include "zuzu20.h"

// Each runs `rounds` guarded probes that abandon and returns a checksum.
uint32_t AbandonWithLibraryGuard(ParmBlock* parm, int rounds);
uint32_t AbandonWithException(ParmBlock* parm, int rounds);
uint32_t AbandonWithLibcJump(ParmBlock* parm, int rounds);
// The same probe returning 0 instead of abandoning: the guard's own cost.
uint32_t DeclineWithLibraryGuard(ParmBlock* parm, int rounds);
