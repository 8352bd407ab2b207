// A clock a test sets, for the parts of the rate service that go by one:
// the moment a day becomes current, whether a store is behind, when the
// updater's next round comes.
#ifndef TARVOPALM_TEST_MANUALCLOCK_H
#define TARVOPALM_TEST_MANUALCLOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "service/Clock.h"
#include "service/sources/Calendar.h"
#include "service/sources/Schedule.h"

namespace RateServiceTest {

class TManualClock : public RateService::TClock {
 public:
  explicit TManualClock(std::int64_t now = 0) : m_now(now) {}
  void Set(std::int64_t now) { m_now = now; }
  std::int64_t Now() const override { return m_now; }
  bool WaitUntil(std::unique_lock<Threads::TMutex>& lock, Threads::TConditionVariable& wake,
                 std::int64_t time, const std::function<bool()>& stopped) const override {
    while (!stopped()) {
      if (Now() >= time) return false;
      wake.WaitFor(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::atomic<std::int64_t> m_now;
};

// A moment given in Central European time: CetMoment("2022-05-13", "17:00").
inline std::int64_t CetMoment(const std::string& date, const std::string& time) {
  return RateService::CentralEuropeanMoment(RateService::DayNumber(date).value(),
                                            RateService::ReadTimeOfDay(time).value());
}

}  // namespace RateServiceTest

#endif
