/* A C module with the C runtime's default start-up and DLL entry point that
 * reads data of another DLL without declaring it imported: __argc and __argv
 * of msvcrt.dll. The linker turns each reference into an auto-import, which
 * the start-up code patches in place (and aborts the process if the image's
 * headers are not those of the file). */
#include <stdint.h>

extern int __argc;
extern char** __argv;

static int32_t ModuleWork(void) { return __argc; }

#include "opcode_entry.h"

int ArgumentCount(void) { return __argc; }
char** ArgumentVector(void) { return __argv; }
