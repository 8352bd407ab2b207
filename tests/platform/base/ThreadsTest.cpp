// The threads, locks and waits of both backends: the Linux one on the
// standard library, the Windows one (run under Wine) on critical sections
// and an event per waiting thread. A lost wake-up shows as a wait that
// never ends, which the tests bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/base/Threads.h"
#include "support/Eventually.h"

using namespace Threads;
using TClock = std::chrono::steady_clock;

namespace {

// Joins the threads of a test whatever its assertions did.
struct TJoined {
  std::vector<TThread> Threads;
  ~TJoined() {
    for (TThread& thread : Threads)
      if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST(Threads, AMutexLetsOneThreadInAtATime) {
  TMutex lock;
  long counted = 0;  // a plain value: a lost update shows without the lock
  {
    TJoined threads;
    for (int t = 0; t < 4; ++t)
      threads.Threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          std::lock_guard<TMutex> guard(lock);
          ++counted;
        }
      });
  }
  EXPECT_EQ(counted, 4 * 20000);
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
}

// Two threads hand a turn back and forth, each waiting until it is its
// own: every hand-over a notification that must reach the other.
TEST(Threads, NotifyOneReachesTheWaiterEveryTime) {
  TMutex lock;
  TConditionVariable changed;
  int turn = 0;
  bool abandoned = false;  // set when a wake-up was lost, so that the threads can be joined
  constexpr int Rounds = 2000;
  std::atomic<int> done{0};
  TJoined threads;
  for (int side = 0; side < 2; ++side)
    threads.Threads.emplace_back([&, side] {
      for (int round = 0; round < Rounds; ++round) {
        std::unique_lock<TMutex> guard(lock);
        changed.wait(guard, [&] { return turn % 2 == side || abandoned; });
        if (abandoned) return;
        ++turn;
        changed.notify_one();
      }
      ++done;
    });
  EXPECT_TRUE(TestWait::Eventually("both sides to finish their rounds", [&] { return done == 2; },
                                   [&] {
                                     std::lock_guard<TMutex> guard(lock);
                                     return "turn " + std::to_string(turn);
                                   }));
  std::lock_guard<TMutex> guard(lock);
  abandoned = true;
  changed.notify_all();
}

TEST(Threads, NotifyAllWakesEveryWaiter) {
  TMutex lock;
  TConditionVariable go;
  bool started = false;
  int waiting = 0;
  std::atomic<int> woken{0};
  TJoined threads;
  for (int t = 0; t < 8; ++t)
    threads.Threads.emplace_back([&] {
      std::unique_lock<TMutex> guard(lock);
      ++waiting;
      go.wait(guard, [&] { return started; });
      ++woken;
    });
  ASSERT_TRUE(TestWait::Eventually("eight waiters", [&] {
    std::lock_guard<TMutex> guard(lock);
    return waiting == 8;
  }));
  {
    std::lock_guard<TMutex> guard(lock);
    started = true;
  }
  go.notify_all();
  EXPECT_TRUE(TestWait::Eventually("every waiter woken", [&] { return woken == 8; },
                                   [&] { return std::to_string(woken) + " woken"; }));
}

// A wait for a time, or until a time of the system's clock (for one
// farther away than the Windows backend's slice of a second), ends when
// the time has come, and sooner when notified.
TEST(Threads, AWaitWithATimeEndsWhenItRunsOutOrWhenNotified) {
  using std::chrono::system_clock;
  TMutex lock;
  TConditionVariable changed;
  bool set = false;
  TJoined threads;
  // Another thread sets the flag and notifies.
  const auto setSoon = [&] {
    set = false;
    threads.Threads.emplace_back([&] {
      std::lock_guard<TMutex> other(lock);
      set = true;
      changed.notify_one();
    });
  };

  // Nobody notifies: false, and not before the time has run out.
  std::unique_lock<TMutex> guard(lock);
  const TClock::time_point began = TClock::now();
  EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return set; }));
  EXPECT_GE(TClock::now() - began, std::chrono::milliseconds(50));
  EXPECT_FALSE(changed.WaitFor(guard, std::chrono::milliseconds(1)));
  EXPECT_FALSE(changed.WaitUntil(guard, system_clock::now() - std::chrono::seconds(1)));
  const system_clock::time_point until = system_clock::now() + std::chrono::milliseconds(1500);
  while (changed.WaitUntil(guard, until)) {
  }  // a wake-up without a notification waits again
  EXPECT_GE(system_clock::now(), until);
  ASSERT_TRUE(guard.owns_lock());

  // Notified: true long before the bound.
  setSoon();
  EXPECT_TRUE(changed.wait_for(guard, TestWait::Deadline, [&] { return set; }));
  ASSERT_TRUE(guard.owns_lock());
  setSoon();
  const system_clock::time_point bound = system_clock::now() + TestWait::Deadline;
  while (!set && changed.WaitUntil(guard, bound)) {
  }
  EXPECT_TRUE(set);
  ASSERT_TRUE(guard.owns_lock());
}

TEST(Threads, AThreadRunsItsBodyOnceAndChangesHandsByMove) {
  std::atomic<int> runs{0};
  TThread first([&] { ++runs; });
  ASSERT_TRUE(first.joinable());
  TThread second(std::move(first));
  EXPECT_FALSE(first.joinable());
  ASSERT_TRUE(second.joinable());
  second.join();
  EXPECT_FALSE(second.joinable());
  EXPECT_EQ(runs, 1);

  TThread none;
  EXPECT_FALSE(none.joinable());
  none = TThread([&] { ++runs; });
  none.join();
  EXPECT_EQ(runs, 2);
}

TEST(Threads, SleepForSleepsAtLeastThatLong) {
  const TClock::time_point began = TClock::now();
  SleepFor(std::chrono::milliseconds(30));
  EXPECT_GE(TClock::now() - began, std::chrono::milliseconds(30));
}
