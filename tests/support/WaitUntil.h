// Waiting in tests: a test that has caused something (a thread started, a
// request sent, a file written) waits for what it needs to see, with a
// deadline, and never assumes it has happened by the time it looks. The
// deadline bounds a hang; it never measures speed, so it is generous.
// (Eventually.h turns a wait into a GoogleTest assertion.)
#ifndef TARVOPALM_TESTS_WAITUNTIL_H
#define TARVOPALM_TESTS_WAITUNTIL_H

#include <chrono>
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

}  // namespace TestWait

#endif
