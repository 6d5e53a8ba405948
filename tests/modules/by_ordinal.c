/* Imports by ordinal only, as MSVC-built programs import OLEAUT32: the
 * import libraries come from .def files whose entries are NONAME, so the
 * image names no function, only the module and the ordinal. No C runtime.
 *   WITH_SYSTEM:  OLEAUT32 ordinals 2, 6 and 7 (SysAllocString, SysFreeString,
 *                 SysStringLen), served by the system loader;
 *   WITH_LIBRARY: ZUZU20.dll ordinals 15 and 32 (VelmoraTrace and
 *                 VelmoraTrace@4), served through the library's export table. */
#include "zuzu20_module.h"

#define WINAPI __attribute__((stdcall))
#define IMPORT __attribute__((dllimport))

#ifdef WITH_SYSTEM
typedef uint16_t* Text;
IMPORT Text WINAPI SysAllocString(const uint16_t* text);
IMPORT void WINAPI SysFreeString(Text text);
IMPORT uint32_t WINAPI SysStringLen(Text text);

/* The length of a system copy of text, or -1 when the copy differs. */
int32_t CopyLength(const uint16_t* text) {
  Text copy = SysAllocString(text);
  uint32_t i, length;
  int32_t result;
  if (copy == 0) return -1;
  length = SysStringLen(copy);
  result = (int32_t)length;
  for (i = 0; i < length; ++i)
    if (copy[i] != text[i]) {
      result = -1;
      break;
    }
  SysFreeString(copy);
  return result;
}

static int32_t ModuleWork(void) {
  static const uint16_t kText[] = {'o', 'r', 'd', 'i', 'n', 'a', 'l', 0};
  return CopyLength(kText);
}
#else
int32_t CopyLength(const uint16_t* text) {
  (void)text;
  return -2;
}
#endif

#ifdef WITH_LIBRARY
IMPORT void WINAPI TraceByOrdinal15(const char* message);
IMPORT void WINAPI TraceByOrdinal32(const char* message);

void TraceTwice(const char* first, const char* second) {
  TraceByOrdinal15(first);
  TraceByOrdinal32(second);
}

static int32_t ModuleWork(void) {
  TraceTwice("by_ordinal: ordinal 15", "by_ordinal: ordinal 32");
  return 2;
}
#else
void TraceTwice(const char* first, const char* second) {
  (void)first;
  (void)second;
}
#endif

#include "opcode_entry.h"
