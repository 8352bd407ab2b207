#include "service/Clock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "service/sources/Calendar.h"

namespace RateService {
namespace {

// How often a wait on a file clock looks at the file again.
constexpr std::chrono::milliseconds FilePollInterval{10};

class TSystemClock : public TClock {
 public:
  std::int64_t Now() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
  bool WaitUntil(std::unique_lock<Threads::TMutex>& lock, Threads::TConditionVariable& wake,
                 std::int64_t time, const std::function<bool()>& stopped) const override {
    const auto until = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(time));
    // A wait on the system clock may end early (its clock was set back): it
    // ends only once the time has come.
    while (!stopped()) {
      if (Now() >= time) return false;
      wake.WaitUntil(lock, until);
    }
    return true;
  }
};

bool ReadNumber(std::string_view text, std::size_t at, std::size_t count, unsigned limit, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value < limit;
}

}  // namespace

const TClock& SystemClock() {
  static const TSystemClock clock;
  return clock;
}

std::optional<std::int64_t> ReadUtcTimestamp(std::string_view text) {
  if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const std::optional<std::int64_t> day = DayNumber(text.substr(0, 10));
  unsigned hours = 0, minutes = 0, seconds = 0;
  if (!day || !ReadNumber(text, 11, 2, 24, hours) || !ReadNumber(text, 14, 2, 60, minutes) ||
      !ReadNumber(text, 17, 2, 60, seconds))
    return std::nullopt;
  return *day * 86400 + hours * 3600 + minutes * 60 + seconds;
}

std::int64_t TFileClock::Now() const {
  std::ifstream file(m_path);
  std::string text;
  if (file && std::getline(file, text))
    if (const std::optional<std::int64_t> time = ReadUtcTimestamp(text)) return *time;
  return SystemClock().Now();
}

bool TFileClock::WaitUntil(std::unique_lock<Threads::TMutex>& lock, Threads::TConditionVariable& wake,
                           std::int64_t time, const std::function<bool()>& stopped) const {
  while (!stopped()) {
    if (Now() >= time) return false;
    wake.WaitFor(lock, FilePollInterval);
  }
  return true;
}

const TClock& ServiceClock() {
  static const std::unique_ptr<const TClock> fromFile = []() -> std::unique_ptr<const TClock> {
    const char* path = std::getenv("TARVO_CLOCK_FILE");
    if (!path || !*path) return nullptr;
    return std::make_unique<TFileClock>(path);
  }();
  return fromFile ? *fromFile : SystemClock();
}

}  // namespace RateService
