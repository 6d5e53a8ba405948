/* The public header compiles as plain C, with its layout assertions, and lays
 * the record out exactly as the C++ side does. */
#include <stddef.h>

#include "zuzu20.h"

size_t ParmBlockSizeSeenFromC(void) { return sizeof(ParmBlock); }

size_t ParmBlockOffsetSeenFromC(int field) {
  switch (field) {
    case 0: return offsetof(ParmBlock, Status);
    case 1: return offsetof(ParmBlock, Head.biCompression);
    case 2: return offsetof(ParmBlock, InputQueue.End);
    case 3: return offsetof(ParmBlock, Callback);
    case 4: return offsetof(ParmBlock, DispatcherVersion);
    case 5: return offsetof(ParmBlock, QueryFound);
    case 6: return offsetof(ParmBlock, RawLayout.BytesPerRow);
    case 7: return offsetof(ParmBlock, PdfVersionMinor);
    default: return 0;
  }
}
