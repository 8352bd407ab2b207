/*
 * Counts the calls a keep-alive thread makes to SyncYieldCycles, defined here as a counter, to
 * check that every start and stop yields at least one call, that calls go on in between, and that
 * they cease once StopKeepAlive returns.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "conduit/SyncDecl.h"
#include "conduit/YieldThread.h"

// The keep-alive thread calls nothing but SyncYieldCycles; this unit's own
// definition counts the calls and watches for two threads at once.
namespace {
std::atomic<int> yieldCalls{0};
std::atomic<int> inside{0};
std::atomic<bool> overlapped{false};
}  // namespace

extern "C" int32_t TARVO_CDECL SyncYieldCycles(uint16_t maxCycles) {
  // fetch_add returns the count before adding, so anything but 0 means another call is still
  // inside.
  if (inside.fetch_add(1) != 0) overlapped = true;
  EXPECT_EQ(maxCycles, 1);
  yieldCalls.fetch_add(1);
  inside.fetch_sub(1);
  return 0;
}

TEST(KeepAlive, AtLeastOneCallPerWindowEvenWhenStoppedAtOnce) {
  for (int window = 0; window < 50; ++window) {
    const int before = yieldCalls.load();
    Yield* thread = StartKeepAlive();
    StopKeepAlive(thread);
    EXPECT_GE(yieldCalls.load() - before, 1) << "window " << window;
  }
  EXPECT_FALSE(overlapped.load());
}

TEST(KeepAlive, KeepsCallingUntilStopped) {
  Yield* thread = StartKeepAlive();
  const int before = yieldCalls.load();
  while (yieldCalls.load() - before < 5) SleepMilliseconds(1);
  StopKeepAlive(thread);
  const int after = yieldCalls.load();
  SleepMilliseconds(20);
  EXPECT_EQ(yieldCalls.load(), after) << "a call after the thread was released";
}
