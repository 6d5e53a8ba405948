#include "lifecycle/thread_numbers.h"

#include <atomic>

#include "lifecycle/lifecycle.h"
#include "platform/lock_guard.h"
#include "platform/platform.h"

namespace lifecycle {

namespace {

uint32_t gNumberSlot;
platform::RecursiveLock* gNumberLock;
// Last number given out; never reset. gNumberFloor is its value at the latest
// start-up: numbers in (floor, counter] belong to this start-up, so a value
// left in a reused slot from before is never taken for a current number.
std::atomic<uint32_t> gNumberCounter{0};
uint32_t gNumberFloor;

}  // namespace

// A failure leaves nothing allocated: in particular, no thread-local slot
// means no start-up, since every thread number lives in it.
bool StartThreadNumbers() {
  uint32_t slot = 0;
  if (!platform::AllocateThreadSlot(&slot)) return false;
  platform::RecursiveLock* numberLock = platform::CreateRecursiveLock();
  if (numberLock == nullptr) {
    platform::ReleaseThreadSlot(slot);
    return false;
  }
  gNumberSlot = slot;
  gNumberLock = numberLock;
  gNumberFloor = gNumberCounter.load();
  return true;
}

void StopThreadNumbers() {
  platform::ReleaseThreadSlot(gNumberSlot);
  platform::DestroyRecursiveLock(gNumberLock);
  gNumberLock = nullptr;
}

namespace {
// The slot's value when it is a number of this start-up, else 0.
uint32_t CurrentNumber(uint32_t floor) {
  const uint32_t value = static_cast<uint32_t>(platform::GetThreadSlot(gNumberSlot));
  return value != 0 && value - floor - 1 < gNumberCounter.load() - floor ? value : 0;
}
}  // namespace

uint32_t KnownThreadNumber() { return LibInitialised() ? CurrentNumber(gNumberFloor) : 0; }

uint32_t ThreadNumber() {
  if (!LibInitialised()) return 0;
  const uint32_t floor = gNumberFloor;
  for (;;) {
    const uint32_t value = CurrentNumber(floor);
    if (value != 0) return value;
    bool stored;
    {
      platform::LockGuard hold(gNumberLock);
      const uint32_t number = gNumberCounter.load() + 1;
      gNumberCounter.store(number);
      stored = platform::SetThreadSlot(gNumberSlot, number);
    }
    // A slot that cannot be written gives no number rather than a new one on
    // every call.
    if (!stored) return 0;
  }
}

}  // namespace lifecycle
