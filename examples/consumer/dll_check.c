/*
 * dll_check - a missing ZUZU20.dll reported in words.
 *
 * A program that imports ZUZU20.dll the ordinary way never starts without it:
 * Windows refuses the program before main (with a dialog, or with status
 * 0xC0000135 and no output in a console). Linked with ZUZU20::ZUZU20_delayload,
 * the program loads the DLL at its first call instead, and this hook, which the
 * delay-load helper calls when loading fails, says what is wrong and ends the
 * program with exit status 3.
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <delayimp.h>

static FARPROC WINAPI ReportLoadFailure(unsigned reason, PDelayLoadInfo info) {
  if (reason == dliFailLoadLib) {
    fprintf(stderr,
            "%s was not found: it must lie beside this program or in a folder on PATH "
            "(the package's bin/ folder holds it)\n",
            info->szDll);
  } else {
    fprintf(stderr, "%s has no function %s: this program needs a newer %s\n", info->szDll,
            info->dlp.fImportByName ? info->dlp.szProcName : "(by ordinal)", info->szDll);
  }
  exit(3);
}

/* MSVC's helper reads a const pointer, mingw-w64's a plain one. */
#if defined(_MSC_VER)
const
#endif
    PfnDliHook __pfnDliFailureHook2 = ReportLoadFailure;
