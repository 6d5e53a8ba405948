// The trace facility. All diagnostic text of the library goes to the exported
// sink VelmoraTrace, which discards it; there is no log, file or debugger
// output. Library code calls TraceMessage so that tests can watch the messages.
#pragma once

#include "zuzu20.h"

// Passes a complete message, without a line end, to VelmoraTrace.
void TraceMessage(const char* message);

extern "C" {
// Formats like wvsprintfA into a heap buffer of strlen(format) + 4096 bytes and
// traces the result. Modules reach it through the services table (cdecl).
void VLMCDECL _VlmTracePrintf(const char* format, ...);
}

// Test seam: sees every message the library traces. Production code never sets one.
using TraceObserver = void (*)(void* context, const char* message);
void SetTraceObserver(TraceObserver observer, void* context);
