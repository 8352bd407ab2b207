#include "service/sources/Validate.h"

#include <charconv>
#include <cmath>
#include <set>

#include "service/sources/Calendar.h"
#include "service/sources/SourceText.h"

namespace RateService {

namespace {

// Fewer currencies than this on a day means a broken or cut document.
constexpr std::size_t MinCurrenciesPerDay = 5;

bool IsCurrencyCode(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// With "." whatever the locale.
std::string FormatNumber(double value) {
  char text[40];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

TResult<void> ValidateDocument(const TRateDocument& document) {
  if (document.Days.empty()) return Failure("the document holds no day of rates");
  std::set<std::string> seen;
  for (const TDayRates& day : document.Days) {
    TARVO_TRY(ValidateDay(day));
    if (!seen.insert(day.Date).second) return Failure("the day " + day.Date + " appears twice");
  }
  return {};
}

TResult<void> ValidateDay(const TDayRates& day) {
  const std::optional<std::int64_t> number = DayNumber(day.Date);
  if (!number) return Failure("not a calendar date: " + QuotedForError(day.Date));
  if (*number < *DayNumber("1999-01-01")) return Failure("the date " + day.Date + " is before 1999-01-01");
  if (*number > TodayDayNumber() + 1) return Failure("the date " + day.Date + " lies in the future");
  if (!IsCurrencyCode(day.Base))
    return Failure("not a currency code as the base on " + day.Date + ": " + QuotedForError(day.Base));
  if (day.Rates.size() < MinCurrenciesPerDay)
    return Failure("only " + std::to_string(day.Rates.size()) + " currencies on " + day.Date);
  for (const auto& [code, rate] : day.Rates) {
    if (!IsCurrencyCode(code)) return Failure("not a currency code on " + day.Date + ": " + QuotedForError(code));
    if (!std::isfinite(rate)) return Failure("the rate of " + code + " on " + day.Date + " is not finite");
    if (!(rate > 0))
      return Failure("the rate of " + code + " on " + day.Date + " is not positive: " + FormatNumber(rate));
  }
  return {};
}

}  // namespace RateService
