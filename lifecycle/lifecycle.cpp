// Library lifecycle: LibSpinLock, start-up and shut-down with nesting, the
// module notifications and thread numbers.
#include "lifecycle/lifecycle.h"

#include <atomic>

#include "lifecycle/thread_numbers.h"
#include "modules/registry.h"
#include "modules/services.h"
#include "peld/peld.h"
#include "platform/lock_guard.h"
#include "platform/platform.h"
#include "support/api.h"
#include "zuzu20.h"

namespace lifecycle {

namespace {

// Process-wide state, all zero at process start (constant-initialised).
std::atomic<bool> gInitialised{false};
bool gAttachInit;
std::atomic<bool> gDetaching{false};
uint32_t gNestCount;
volatile uint32_t gSpinLock;                // 0 free, 1 held
std::atomic<uintptr_t> gSpinLockHolder{0};  // the holding thread's identity, 0 when free

// LibSpinLock, the outermost lock: exchange with 1 until the old value is 0,
// sleeping 1 ms between tries (it works before any other lock exists).
// Acquire: false when process detach is in progress on another thread, and
// false at once on the thread that holds it: a module's detach entry that
// calls the library during shut-down (start-up on demand) would otherwise
// wait for itself. Only the holder stores its own identity, so a thread sees
// its own only while it holds the lock.
bool AcquireSpinLock() {
  const uintptr_t self = platform::CurrentThreadIdentity();
  if (gSpinLockHolder.load(std::memory_order_relaxed) == self) return false;
  while (platform::ExchangeWord(&gSpinLock, 1) != 0) {
    if (gDetaching.load()) return false;
    platform::SleepMilliseconds(1);
  }
  gSpinLockHolder.store(self, std::memory_order_relaxed);
  return true;
}
void ReleaseSpinLock() {
  gSpinLockHolder.store(0, std::memory_order_relaxed);
  platform::ExchangeWord(&gSpinLock, 0);
}

// Under LibSpinLock. 1 when the library is (or already was) up. A failure
// leaves nothing allocated.
uint32_t LibStartup(void* handle) {
  if (gAttachInit || gInitialised.load()) return 1;
  if (gDetaching.load()) return 0;
  if (!StartThreadNumbers()) return 0;
  if (!modules::CreateRegistry(handle)) {
    StopThreadNumbers();
    return 0;
  }
  modules::SetServicesTableSize();
  gInitialised.store(true);
  modules::GetThreadRecord(ThreadNumber());
  return 1;
}

// Under LibSpinLock.
void LibShutdown() {
  if (gAttachInit || !gInitialised.load()) return;
  gInitialised.store(false);
  modules::TearDownRegistry(gDetaching.load());
  StopThreadNumbers();
}

void ProcessDetach() {
  if (!AcquireSpinLock()) return;
  gAttachInit = false;
  gDetaching.store(true);
  LibShutdown();
  gNestCount = 0;
  gDetaching.store(false);
  ReleaseSpinLock();
}

}  // namespace

bool LibInitialised() { return gInitialised.load(); }

extern "C" {

// Takes LibSpinLock; start-up records the handle only when it starts the library.
VLM_EXPORTED uint32_t VLMAPI VelmoraLibInit(void* module) {
  if (!AcquireSpinLock()) return 0;
  const uint32_t result = LibStartup(module);
  ReleaseSpinLock();
  return result;
}

// Takes LibSpinLock; only the first nesting level starts the library. The
// count stays raised when that start-up fails.
VLM_EXPORTED uint32_t VLMAPI VelmoraLibInitNest(void* module) {
  if (!AcquireSpinLock()) return 0;
  uint32_t result = 1;
  if (++gNestCount == 1) result = LibStartup(module);
  ReleaseSpinLock();
  return result;
}

// Takes LibSpinLock; shuts down unless started by process attach, and resets
// the nesting count.
VLM_EXPORTED void VLMAPI VelmoraLibTerm() {
  if (!AcquireSpinLock()) return;
  LibShutdown();
  gNestCount = 0;
  ReleaseSpinLock();
}

// Takes LibSpinLock; shuts down when the count reaches (or already is) 0.
VLM_EXPORTED void VLMAPI VelmoraLibTermNest() {
  if (!AcquireSpinLock()) return;
  if (gNestCount == 0) {
    LibShutdown();
  } else if (--gNestCount == 0) {
    LibShutdown();
  }
  ReleaseSpinLock();
}

// The thread functions take no lifecycle lock; the registry takes its own.
VLM_EXPORTED void VLMAPI VelmoraLibThreadInit() {
  if (gInitialised.load()) modules::GetThreadRecord(ThreadNumber());
}

VLM_EXPORTED void VLMAPI VelmoraLibThreadInitNest() {
  if (!gInitialised.load()) return;
  modules::ThreadRecord* record = modules::GetThreadRecord(ThreadNumber());
  if (record == nullptr) return;
  platform::LockGuard own(record->Lock);
  ++record->Nest;
}

// A thread without a number has no record: ending it takes no number.
VLM_EXPORTED void VLMAPI VelmoraLibThreadTerm() {
  if (!gInitialised.load()) return;
  const uint32_t number = KnownThreadNumber();
  if (number != 0) modules::ReleaseThreadRecord(number);
}

VLM_EXPORTED void VLMAPI VelmoraLibThreadTermNest() {
  if (!gInitialised.load()) return;
  const uint32_t number = KnownThreadNumber();
  modules::ThreadRecord* record = number == 0 ? nullptr : modules::FindThreadRecord(number);
  if (record == nullptr) return;
  bool last;
  {
    platform::LockGuard own(record->Lock);
    modules::Lower(record->Nest);
    last = record->Nest == 0;
  }
  if (last) modules::ReleaseThreadRecord(number);
}

}  // extern "C"

// Every notification is answered; a failed start-up at attach leaves the
// library to start on demand. Detach takes LibSpinLock (failing at once for
// others meanwhile).
}  // namespace lifecycle

void platform::DeliverLibraryNotification(void* module, uint32_t reason) {
  switch (reason) {
    case kProcessAttach:
      if (VelmoraLibInit(module) == 1) lifecycle::gAttachInit = true;
      break;
    case kProcessDetach: lifecycle::ProcessDetach(); break;
    case kThreadAttach:
      peThreadAttached();
      VelmoraLibThreadInit();
      break;
    case kThreadDetach:
      VelmoraLibThreadTerm();
      peThreadDetached();
      break;
    default: break;
  }
}
