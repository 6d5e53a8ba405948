// The platform layer's recursive lock and counters, which the held path of
// the dispatcher rests on: a lock entered again by its holder, other threads
// kept out until its last leave, waiters woken, and counters stepped by many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

TEST(PlatformSync, RecursiveLockKeepsOthersOutUntilItsLastLeave) {
  platform::RecursiveLock* lock = platform::CreateRecursiveLock();
  ASSERT_NE(lock, nullptr);
  for (int entries = 0; entries < 3; ++entries) platform::EnterLock(lock);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    platform::EnterLock(lock);
    entered = true;
    platform::LeaveLock(lock);
  });
  platform::LeaveLock(lock);
  platform::LeaveLock(lock);
  platform::SleepMilliseconds(50);
  EXPECT_FALSE(entered.load()) << "another thread entered while the holder was still in once";
  platform::LeaveLock(lock);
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
        platform::EnterLock(lock);
        const uint32_t seen = guarded;
        platform::EnterLock(lock);  // again, as nested registry calls do
        guarded = seen + 1;
        platform::LeaveLock(lock);
        platform::LeaveLock(lock);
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
