// A recursive lock held for the rest of a scope: taken on construction, given
// back on every way out of the scope. Inlines to the same two calls as a
// hand-written EnterLock/LeaveLock pair.
#pragma once

#include "platform/platform.h"

namespace platform {

class VLM_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(RecursiveLock* lock) VLM_ACQUIRE(lock) : lock_(lock) { EnterLock(lock); }
  ~LockGuard() VLM_RELEASE() { LeaveLock(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock* lock_;
};

}  // namespace platform
