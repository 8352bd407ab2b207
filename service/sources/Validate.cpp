/*
 * Decides whether rates read from a source may be stored, and gives the reason when they may not.
 * ValidateDocument takes the document as a whole and puts its days through ValidateDate; CheckDay
 * then judges one day for its source. CheckDay looks first at the day alone (base, codes, bounds,
 * count) and then at earlier days, a comparison that relies on the rates being finite and positive
 * by then. The first check that fails supplies the message.
 */
#include "service/sources/Validate.h"

#include <charconv>
#include <cmath>
#include <set>

#include "conduit/Currencies.h"
#include "service/sources/Calendar.h"
#include "service/sources/SourceText.h"
#include "service/sources/Successions.h"

namespace RateService {

namespace {

constexpr double MinRate = 1e-9;  // units per unit of the source's base
constexpr double MaxRate = 1e12;
constexpr double MaxMove = 10;  // a currency's factor from one day to the next
// How near the day before must be for the comparison to mean anything:
// over years a currency may well move tenfold, and a source's list change.
constexpr std::int64_t ComparableDays = 31;

// With "." whatever the locale.
std::string FormatNumber(double value) {
  // Six significant digits: 0.0000123456789 becomes 1.23457e-05, well within the 40 characters.
  char text[40];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

std::size_t HandheldCount(const TDayRates& day) {
  std::size_t count = 0;
  for (const auto& rate : day.Rates) count += ServesTheHandheld(rate.first) ? 1 : 0;
  return count;
}

// The checks of a day against one before it: its count of currencies, and
// how far each moved.
TResult<void> CheckAgainst(const TDayRates& day, const TDayRates& before) {
  const std::size_t count = HandheldCount(day), had = HandheldCount(before);
  // Doubling the count keeps the half of an odd number exact: against 31 earlier codes, 15 fail
  // (30 < 31) and 16 pass.
  if (count * 2 < had)
    return Failure("it carries " + std::to_string(count) + " of the handheld's currencies, fewer than half of the " +
                   std::to_string(had) + " of " + before.Date);
  for (const auto& [code, rate] : day.Rates) {
    const auto earlier = before.Rates.find(code);
    // A currency new on this day has nothing to be compared with, and an earlier rate of zero
    // would be a division by zero.
    if (earlier == before.Rates.end() || !(earlier->second > 0)) continue;
    const double factor = rate / earlier->second;
    // Exactly tenfold already counts: 2 to 20 is refused. A change dated on day.Date excuses the
    // move, one dated on before.Date does not.
    if ((factor >= MaxMove || factor <= 1 / MaxMove) && !RedenominatedBetween(code, before.Date, day.Date))
      return Failure(code + " moved from " + FormatNumber(earlier->second) + " on " + before.Date + " to " +
                     FormatNumber(rate) + ", by a factor of " + FormatNumber(factor));
  }
  return {};
}

}  // namespace

bool ServesTheHandheld(const std::string& code) {
  // Built at the first call and kept. SLE, for instance, counts through the link from SLL; a
  // successor named by several links, such as EUR, goes in once.
  static const std::set<std::string> codes = [] {
    std::set<std::string> served(std::begin(CurrencyCodes), std::end(CurrencyCodes));
    for (const TSuccession& link : Successions()) served.insert(link.Successor);
    return served;
  }();
  return codes.count(code) != 0;
}

TResult<void> ValidateDocument(const TRateDocument& document) {
  if (document.Days.empty()) return Failure("the document holds no day of rates");
  std::set<std::string> seen;
  for (const TDayRates& day : document.Days) {
    TARVO_TRY(ValidateDate(day));
    if (!seen.insert(day.Date).second) return Failure("the day " + day.Date + " appears twice");
  }
  return {};
}

TResult<void> ValidateDate(const TDayRates& day) {
  const std::optional<std::int64_t> number = DayNumber(day.Date);
  if (!number) return Failure("not a calendar date: " + QuotedForError(day.Date));
  if (*number < *DayNumber("1999-01-01")) return Failure("the date " + day.Date + " is before 1999-01-01");
  if (*number > TodayDayNumber() + 1) return Failure("the date " + day.Date + " lies in the future");
  if (!IsCurrencyCode(day.Base))
    return Failure("not a currency code as the base on " + day.Date + ": " + QuotedForError(day.Base));
  return {};
}

TResult<void> CheckDay(const TRateSource& source, const TDayRates& day, const TDayBefore& before) {
  if (source.ImpliedBase && day.Base != source.ImpliedBase)
    return Failure("its base is " + day.Base + ", not " + source.ImpliedBase);
  if (!source.ImpliedBase) {
    const auto base = day.Rates.find(day.Base);
    if (base != day.Rates.end() && std::fabs(base->second - 1) > 1e-9)
      return Failure("its base " + day.Base + " is at " + FormatNumber(base->second) + ", not 1");
    // A base missing from its own rates is accepted if it is the euro or the euro is listed: USD
    // without a USD entry passes when EUR is there.
    if (base == day.Rates.end() && day.Base != "EUR" && !day.Rates.count("EUR"))
      return Failure("it holds neither its base " + day.Base + " nor the euro");
  }
  for (const auto& [code, rate] : day.Rates) {
    if (!IsCurrencyCode(code)) return Failure("not a currency code: " + QuotedForError(code));
    if (!std::isfinite(rate)) return Failure("the rate of " + code + " is not finite");
    if (!(rate > 0)) return Failure("the rate of " + code + " is not positive: " + FormatNumber(rate));
    if (rate < MinRate || rate > MaxRate)
      return Failure("the rate of " + code + " is out of bounds: " + FormatNumber(rate) + " per " + day.Base);
  }
  if (const std::size_t count = HandheldCount(day); count < source.MinCodes)
    return Failure("only " + std::to_string(count) + " of the handheld's currencies");
  // Without a stored day there is no comparison at all, not even with a refused one.
  if (!before.Stored) return {};
  const std::int64_t gap = DayNumber(day.Date).value_or(0) - DayNumber(before.Stored->Date).value_or(0);
  // A gap of 31 days is still compared, one of 32 is not.
  if (gap > ComparableDays) return {};
  const TResult<void> againstStored = CheckAgainst(day, *before.Stored);
  // With 10 stored, 150 refused and 155 now, the factor against the stored day is 15.5 and fails,
  // but 155 against 150 passes, so the day is accepted.
  if (againstStored || !before.Refused) return againstStored;
  // The day after a refused one that bears it out: the change is the source's.
  if (CheckAgainst(day, *before.Refused)) return {};
  // Neither day bears it out: the message is the one about the stored day.
  return againstStored;
}

}  // namespace RateService
