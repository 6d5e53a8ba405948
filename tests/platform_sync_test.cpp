// The platform layer's recursive lock and counters, which the held path of
// the dispatcher rests on: a lock entered again by its holder, other threads
// kept out until its last leave, waiters woken, and counters stepped by many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {
// These tests enter the lock again while holding it, which the lock analysis
// cannot count: they take and give it back through these unchecked calls.
void Enter(platform::RecursiveLock* lock) VLM_NO_THREAD_SAFETY_ANALYSIS { platform::EnterLock(lock); }
void Leave(platform::RecursiveLock* lock) VLM_NO_THREAD_SAFETY_ANALYSIS { platform::LeaveLock(lock); }
}  // namespace

TEST(PlatformSync, RecursiveLockKeepsOthersOutUntilItsLastLeave) {
  platform::RecursiveLock* lock = platform::CreateRecursiveLock();
  ASSERT_NE(lock, nullptr);
  for (int entries = 0; entries < 3; ++entries) Enter(lock);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    Enter(lock);
    entered = true;
    Leave(lock);
  });
  Leave(lock);
  Leave(lock);
  platform::SleepMilliseconds(50);
  EXPECT_FALSE(entered.load()) << "another thread entered while the holder was still in once";
  Leave(lock);
  other.join();  // the waiter is woken by the last leave
  EXPECT_TRUE(entered.load());
  platform::DestroyRecursiveLock(lock);
}

TEST(PlatformSync, RecursiveLockExcludesUnderContention) {
  platform::RecursiveLock* lock = platform::CreateRecursiveLock();
  ASSERT_NE(lock, nullptr);
  constexpr int kThreads = 8, kRounds = 20000;
  uint32_t guarded = 0;  // changed only under the lock, in two halves
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Enter(lock);
        const uint32_t seen = guarded;
        Enter(lock);  // again, as nested registry calls do
        guarded = seen + 1;
        Leave(lock);
        Leave(lock);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(guarded, static_cast<uint32_t>(kThreads * kRounds));
  platform::DestroyRecursiveLock(lock);
}

TEST(PlatformSync, CountersStepAtomicallyAndNeverBelowZero) {
  volatile uint32_t counter = 0;
  platform::LowerCount(&counter);
  EXPECT_EQ(platform::ReadCount(&counter), 0u);
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::RaiseCount(&counter);
        platform::RaiseCount(&counter);
        platform::LowerCount(&counter);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(platform::ReadCount(&counter), static_cast<uint32_t>(kThreads * kRounds));
}
