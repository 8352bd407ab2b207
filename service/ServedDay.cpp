#include "service/ServedDay.h"

#include <algorithm>

#include "service/ServiceStatus.h"
#include "service/sources/Calendar.h"
#include "service/sources/RateSources.h"

namespace RateService {

TResult<TServedState> ReadServedState(TRateStore& store) {
  TServedState state;
  state.AnswerDays = TARVO_TRY_VALUE(store.AnswerDays(PrimarySource().Name));
  state.LatestDays = TARVO_TRY_VALUE(store.Summary()).LatestDayBySource;
  return state;
}

TCurrentDay CurrentDayAt(const TServedState& state, const TSchedule& schedule, std::int64_t now, bool checkBehind) {
  TCurrentDay current;
  const TRateSource& primary = PrimarySource();
  for (auto day = state.AnswerDays.rbegin(); day != state.AnswerDays.rend(); ++day) {
    const std::optional<std::int64_t> due = DueMoment(schedule, primary.Name, DayNumber(*day).value_or(0));
    if (!due || *due <= now) {
      current.Day = *day;
      break;
    }
  }
  if (!checkBehind) return current;
  // The primary's day due by now, and each other scheduled source's day due
  // by now up to it (a value of a later day is in no answer yet).
  const std::int64_t tomorrow = now / 86400 + 1;
  const std::optional<std::int64_t> expected = LatestDueDay(schedule, primary, now, tomorrow);
  if (!expected) return current;
  for (const TRateSource& source : RateSources()) {
    const std::optional<std::int64_t> due =
        &source == &primary ? expected : LatestDueDay(schedule, source, now, *expected);
    if (!due) continue;
    const std::string day = DateOfDayNumber(*due);
    const auto held = state.LatestDays.find(source.Name);
    if (held != state.LatestDays.end() && held->second >= day) continue;
    current.Behind = TBehind{source.Name, day, DueMoment(schedule, source.Name, *due).value_or(0)};
    break;
  }
  return current;
}

std::string AnswerDayFor(const TServedState& state, const TCurrentDay& current, const std::string& date) {
  if (current.Day.empty()) return "";
  const std::string& last = date.empty() ? current.Day : std::min(date, current.Day);
  // Days are YYYY-MM-DD, so their text sorts as their dates do.
  const auto after = std::upper_bound(state.AnswerDays.begin(), state.AnswerDays.end(), last);
  return after == state.AnswerDays.begin() ? std::string() : *(after - 1);
}

std::string BehindText(const TBehind& behind) {
  return "the day " + behind.Day + " of " + behind.Source + ", due since " + UtcTimestamp(behind.DueSince) +
         ", is not held";
}

}  // namespace RateService
