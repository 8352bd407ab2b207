// Which day a service answers as its current one at a moment, and whether
// it is behind. A day of the primary source becomes current at the moment
// the schedule gives it (its publication time plus the settling delay), on
// every service that holds it by then, however early each fetched it: the
// same day at the same moment everywhere, with no word between them. A
// service that does not hold a day due by now, of the primary or of
// another scheduled source up to the primary's day, is behind.
#ifndef TARVOPALM_SERVICE_SERVEDDAY_H
#define TARVOPALM_SERVICE_SERVEDDAY_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/RateStore.h"
#include "service/sources/Schedule.h"

namespace RateService {

// What of the store decides the current day, read once after each import.
struct TServedState {
  // The days an answer can be of, ascending: the primary's days, and any
  // day of another source before the primary's first.
  std::vector<std::string> AnswerDays;
  std::map<std::string, std::string> LatestDays;  // each source's latest day held
};
TResult<TServedState> ReadServedState(TRateStore& store);

// A day due by now that the store does not hold.
struct TBehind {
  std::string Source;
  std::string Day;             // YYYY-MM-DD
  std::int64_t DueSince = 0;  // Unix time
};

struct TCurrentDay {
  std::string Day;  // the latest answer day whose moment has come; "" for none
  std::optional<TBehind> Behind;
};

// The current day at now; whether the store is behind only when
// checkBehind (a service that fetches nothing is never behind: it answers
// what it was given).
TCurrentDay CurrentDayAt(const TServedState& state, const TSchedule& schedule, std::int64_t now, bool checkBehind);

// The day that answers a date (YYYY-MM-DD; "" for the current day): the
// latest answer day on or before it and no later than the current day; ""
// for none.
std::string AnswerDayFor(const TServedState& state, const TCurrentDay& current, const std::string& date);

// The day and moment a behind store lacks, in words: "the day 2024-06-17
// of ecb, due since 2024-06-17T14:30:00Z, is not held".
std::string BehindText(const TBehind& behind);

}  // namespace RateService

#endif
