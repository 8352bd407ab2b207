// The time the service goes by: the system's clock, or for a test a file
// that holds the time, so that a test can show what the service answers at
// any moment of a day and move it on at will.
#ifndef TARVOPALM_SERVICE_CLOCK_H
#define TARVOPALM_SERVICE_CLOCK_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Threads.h"

namespace RateService {

class TClock {
 public:
  virtual ~TClock() = default;
  // Unix seconds.
  virtual std::int64_t Now() const = 0;
  // Waits, lock held on wake's mutex, until Now() reaches time or stopped()
  // holds (wake is notified when it may have changed); true when stopped.
  virtual bool WaitUntil(std::unique_lock<Threads::TMutex>& lock, Threads::TConditionVariable& wake,
                         std::int64_t time, const std::function<bool()>& stopped) const = 0;
};

const TClock& SystemClock();

// The time in a file, "2022-05-13T14:00:00Z" (UTC), read each time it is
// asked: a test writes it. While the file cannot be read, or does not hold
// such a time, the system's time stands in.
class TFileClock : public TClock {
 public:
  explicit TFileClock(std::string path) : m_path(std::move(path)) {}
  std::int64_t Now() const override;
  bool WaitUntil(std::unique_lock<Threads::TMutex>& lock, Threads::TConditionVariable& wake,
                 std::int64_t time, const std::function<bool()>& stopped) const override;

 private:
  const std::string m_path;
};

// The clock the service runs by: a file clock when the environment
// variable TARVO_CLOCK_FILE names a file (for tests), else the system's.
const TClock& ServiceClock();

// "2022-05-13T14:00:00Z" as Unix seconds; nothing for anything else.
std::optional<std::int64_t> ReadUtcTimestamp(std::string_view text);

}  // namespace RateService

#endif
