// Library lifecycle: LibSpinLock, start-up and shut-down with nesting, the
// module notifications and thread numbers.
#include "lifecycle/lifecycle.h"

#include <atomic>

#include "modules/registry.h"
#include "modules/services.h"
#include "peld/import_redirect.h"
#include "platform/platform.h"
#include "support/api.h"
#include "zuzu20.h"

namespace {

// Process-wide state, all zero at process start (constant-initialised).
std::atomic<bool> gInitialised{false};
bool gAttachInit;
std::atomic<bool> gDetaching{false};
uint32_t gNestCount;
volatile uint32_t gSpinLock;  // 0 free, 1 held
void* gLibModule;
uint32_t gNumberSlot;
platform::RecursiveLock* gNumberLock;
// Last number given out; never reset. gNumberFloor is its value at the latest
// start-up: numbers in (floor, counter] belong to this start-up, so a value
// left in a reused slot from before is never taken for a current number.
std::atomic<uint32_t> gNumberCounter{0};
uint32_t gNumberFloor;

// LibSpinLock, the outermost lock: exchange with 1 until the old value is 0,
// sleeping 1 ms between tries (it works before any other lock exists).
// Acquire: false when process detach is in progress on another thread.
bool AcquireSpinLock() {
  while (platform::ExchangeWord(&gSpinLock, 1) != 0) {
    if (gDetaching.load()) return false;
    platform::SleepMilliseconds(1);
  }
  return true;
}
void ReleaseSpinLock() { platform::ExchangeWord(&gSpinLock, 0); }

// Under LibSpinLock. 1 when the library is (or already was) up. A failure
// leaves nothing allocated: in particular, no thread-local slot means no
// start-up, since every thread number lives in it.
uint32_t LibStartup(void* handle) {
  if (gAttachInit || gInitialised.load()) return 1;
  if (gDetaching.load()) return 0;
  uint32_t slot = 0;
  if (!platform::AllocateThreadSlot(&slot)) return 0;
  platform::RecursiveLock* numberLock = platform::CreateRecursiveLock();
  if (numberLock == nullptr || !CreateRegistry()) {
    platform::DestroyRecursiveLock(numberLock);
    platform::ReleaseThreadSlot(slot);
    return 0;
  }
  gNumberSlot = slot;
  gNumberLock = numberLock;
  gNumberFloor = gNumberCounter.load();
  gLibModule = handle;
  SetServicesTableSize();
  gInitialised.store(true);
  GetThreadRecord();
  return 1;
}

// Under LibSpinLock.
void LibShutdown() {
  if (gAttachInit || !gInitialised.load()) return;
  gInitialised.store(false);
  TearDownRegistry();
  platform::ReleaseThreadSlot(gNumberSlot);
  platform::DestroyRecursiveLock(gNumberLock);
  gNumberLock = nullptr;
}

void ProcessDetach() {
  if (!AcquireSpinLock()) return;
  gAttachInit = false;
  gDetaching.store(true);
  ImportSetDetaching(true);
  LibShutdown();
  ImportSetDetaching(false);
  gNestCount = 0;
  gDetaching.store(false);
  ReleaseSpinLock();
}

}  // namespace

bool LibInitialised() { return gInitialised.load(); }
void* LibModule() { return gLibModule; }

uint32_t ThreadNumber() {
  if (!gInitialised.load()) return 0;
  const uint32_t floor = gNumberFloor;
  for (;;) {
    const uint32_t value = static_cast<uint32_t>(platform::GetThreadSlot(gNumberSlot));
    if (value != 0 && value - floor - 1 < gNumberCounter.load() - floor) return value;
    platform::EnterLock(gNumberLock);
    const uint32_t number = gNumberCounter.load() + 1;
    gNumberCounter.store(number);
    const bool stored = platform::SetThreadSlot(gNumberSlot, number);
    platform::LeaveLock(gNumberLock);
    // A slot that cannot be written gives no number rather than a new one on
    // every call.
    if (!stored) return 0;
  }
}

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
  if (gInitialised.load()) GetThreadRecord();
}

VLM_EXPORTED void VLMAPI VelmoraLibThreadInitNest() {
  if (!gInitialised.load()) return;
  ThreadRecord* record = GetThreadRecord();
  if (record != nullptr) ++record->Nest;
}

VLM_EXPORTED void VLMAPI VelmoraLibThreadTerm() {
  if (!gInitialised.load()) return;
  const uint32_t number = ThreadNumber();
  if (number != 0) ReleaseThreadRecord(number);
}

VLM_EXPORTED void VLMAPI VelmoraLibThreadTermNest() {
  if (!gInitialised.load()) return;
  const uint32_t number = ThreadNumber();
  ThreadRecord* record = number == 0 ? nullptr : FindThreadRecord(number);
  if (record == nullptr) return;
  Lower(record->Nest);
  if (record->Nest == 0) ReleaseThreadRecord(number);
}

}  // extern "C"

// Every notification is answered; a failed start-up at attach leaves the
// library to start on demand. Detach takes LibSpinLock (failing at once for
// others meanwhile).
void platform::DeliverLibraryNotification(void* module, uint32_t reason) {
  switch (reason) {
    case kProcessAttach:
      if (VelmoraLibInit(module) == 1) gAttachInit = true;
      break;
    case kProcessDetach: ProcessDetach(); break;
    case kThreadAttach: VelmoraLibThreadInit(); break;
    case kThreadDetach: VelmoraLibThreadTerm(); break;
    default: break;
  }
}
