// Test helpers for the registry and lifecycle: a thread that gets the module
// notifications a DLL's threads get (attach at start, detach at end), and a
// clean library state around each test.
#pragma once

#include <functional>
#include <thread>

#include "lifecycle/lifecycle.h"
#include "lifecycle/thread_numbers.h"
#include "platform/platform.h"

using namespace lifecycle;  // the test helpers name the layer unqualified

// Runs body on a new thread between thread attach and thread detach, and waits.
inline void RunNotifiedThread(const std::function<void()>& body) {
  std::thread thread([&body] {
    platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadAttach);
    body();
    platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach);
  });
  thread.join();
}

// Brings the library down whatever started it (process detach).
inline void LibraryDown() { platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kProcessDetach); }
