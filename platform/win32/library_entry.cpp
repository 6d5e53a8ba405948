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

static_assert(DLL_PROCESS_DETACH == platform::kProcessDetach && DLL_PROCESS_ATTACH == platform::kProcessAttach &&
                  DLL_THREAD_ATTACH == platform::kThreadAttach && DLL_THREAD_DETACH == platform::kThreadDetach,
              "the notification reasons are the system's");

// The DLL entry: every notification goes to the lifecycle, and every reason
// reports success. (Linked into test programs too, where nothing calls it.)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) platform::gLibraryHandle = instance;
  platform::DeliverLibraryNotification(instance, reason);
  return TRUE;
}
