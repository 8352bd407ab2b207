// A wait as a GoogleTest assertion: EXPECT_TRUE(TestWait::Eventually(...)).
#ifndef TARVOPALM_TESTS_EVENTUALLY_H
#define TARVOPALM_TESTS_EVENTUALLY_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/WaitUntil.h"

namespace TestWait {

// Success once condition() holds; when the deadline passes, a failure that
// says what was awaited and what seen() shows at that moment.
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
