// Win32 side of the library's process notifications: the DLL entry, which
// hands every notification to the lifecycle. Only the full library, which
// has one, links this file.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

namespace {
HINSTANCE gLibraryHandle;
}
void* LibraryHandle() { return gLibraryHandle; }

}  // namespace platform

// The DLL entry: every notification goes to the lifecycle, and every reason
// reports success. (Linked into test programs too, where nothing calls it.)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) platform::gLibraryHandle = instance;
  platform::DeliverLibraryNotification(instance, reason);
  return TRUE;
}
