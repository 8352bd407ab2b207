// Waiting in tests: a test that has caused something (a thread started, a
// request sent, a file written) waits for what it needs to see, with a
// deadline, and never assumes it has happened by the time it looks. The
// deadline bounds a hang; it never measures speed, so it is generous.
#ifndef TARVOPALM_TESTS_EVENTUALLY_H
#define TARVOPALM_TESTS_EVENTUALLY_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace TestWait {

constexpr std::chrono::seconds Deadline{60};

// True once condition() holds, tried every few milliseconds; false when
// the deadline passes first.
template <class TCondition>
bool WaitUntil(TCondition condition, std::chrono::milliseconds deadline = Deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// For EXPECT_TRUE / ASSERT_TRUE: success once condition() holds; when the
// deadline passes, a failure that says what was awaited and what seen()
// shows at that moment.
template <class TCondition>
::testing::AssertionResult Eventually(const std::string& awaited, TCondition condition,
                                      const std::function<std::string()>& seen = {},
                                      std::chrono::milliseconds deadline = Deadline) {
  if (WaitUntil(condition, deadline)) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "waited " << std::chrono::duration_cast<std::chrono::seconds>(deadline).count()
          << " s for " << awaited;
  if (seen) failure << "; seen: " << seen();
  return failure;
}

}  // namespace TestWait

#endif
