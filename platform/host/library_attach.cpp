// Host side of the library's process notifications, which start and stop the
// lifecycle: only the full library, which has one, links this file.
#include "platform/platform.h"

namespace platform {

// Process attach when the library (or a program that links its code) loads,
// process detach when it unloads. The handle is an address inside it.
namespace {
char gLibraryMarker;
__attribute__((constructor)) void HostProcessAttach() { DeliverLibraryNotification(&gLibraryMarker, 1); }
__attribute__((destructor)) void HostProcessDetach() { DeliverLibraryNotification(&gLibraryMarker, 0); }
}  // namespace
void* LibraryHandle() { return &gLibraryMarker; }

}  // namespace platform
