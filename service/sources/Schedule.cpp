/*
 * Works out on which days a source publishes and from what moment a day of it counts as due. Days
 * are day numbers; moments are UTC seconds, a day number times 86400 plus the time of day. A
 * TSchedule, from DefaultSchedule or ReadScheduleText, gives each source's local time;
 * PublicationMoment converts it, DueMoment adds the settling time, and LatestDueDay walks back
 * over the days PublishesOn allows. Nothing is kept between calls.
 */
#include "service/sources/Schedule.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "service/sources/Calendar.h"

namespace RateService {
namespace {

constexpr std::int64_t SecondsPerDay = 86400;
// Weekdays count from Sunday as 0; LastSundayOf and the arithmetic for table B depend on that
// numbering.
constexpr unsigned Sunday = 0, Wednesday = 3, Saturday = 6;
// How far back a source's latest day due is looked for: longer than any
// run of days without a publication (a week between two tables B, a
// holiday next to a weekend).
constexpr std::int64_t DueSearchDays = 14;

bool IsWeekday(std::int64_t day) {
  const unsigned weekday = Weekday(day);
  return weekday != Sunday && weekday != Saturday;
}

// A date that DayNumber has no value for becomes day 0, so callers must pass real dates.
std::int64_t Date(std::int64_t year, unsigned month, unsigned day) {
  return DayNumber(TCivilDate{year, month, day}).value_or(0);
}

// The days the TARGET payment system is closed, on which the euro
// reference rates are not set.
bool IsTargetClosingDay(std::int64_t day) {
  const TCivilDate date = CivilDate(day);
  const std::int64_t easter = EasterSunday(date.Year);
  // Good Friday and Easter Monday move with Easter: in 2024, with Easter on March 31, they are
  // March 29 and April 1.
  return (date.Month == 1 && date.Day == 1) || day == easter - 2 || day == easter + 1 ||
         (date.Month == 5 && date.Day == 1) || (date.Month == 12 && (date.Day == 25 || date.Day == 26));
}

// Poland's public holidays that fall on weekdays, on which its central
// bank publishes no table.
bool IsPolishHoliday(std::int64_t day) {
  const TCivilDate date = CivilDate(day);
  const std::int64_t easter = EasterSunday(date.Year);
  const unsigned m = date.Month, d = date.Day;
  // Easter plus 60 is Corpus Christi, a Thursday: May 30 in 2024. The year conditions keep January
  // 6 before 2011 and December 24 before 2025 as business days, so past days are judged by the
  // rules of their own year.
  return (m == 1 && d == 1) || (m == 1 && d == 6 && date.Year >= 2011) || day == easter + 1 || day == easter + 60 ||
         (m == 5 && (d == 1 || d == 3)) || (m == 8 && d == 15) || (m == 11 && (d == 1 || d == 11)) ||
         (m == 12 && d == 24 && date.Year >= 2025) || (m == 12 && (d == 25 || d == 26));
}

bool IsPolishBusinessDay(std::int64_t day) { return IsWeekday(day) && !IsPolishHoliday(day); }

// Table B: each Wednesday, or when that is a holiday the business day
// before it.
bool IsTableBDay(std::int64_t day) {
  if (!IsPolishBusinessDay(day)) return false;
  if (Weekday(day) == Wednesday) return true;
  // Days ahead to the coming Wednesday; the added 7 keeps the difference from going below zero
  // late in the week. Friday (5) gives 10 - 5 = 5.
  const std::int64_t wednesday = day + (Wednesday + 7 - Weekday(day)) % 7;
  if (IsPolishBusinessDay(wednesday)) return false;
  // A business day nearer to the holiday takes the table instead. For Wednesday 2018-12-26,
  // Tuesday the 25th is a holiday as well, so Monday the 24th is the day.
  for (std::int64_t before = wednesday - 1; before > day; --before)
    if (IsPolishBusinessDay(before)) return false;
  return true;
}

std::int64_t LastSundayOf(std::int64_t year, unsigned month) {
  // The day before the first of the next month, so month may be 1 to 11 only. October 2024 ends on
  // a Thursday (4), which leads back to the 27th.
  const std::int64_t last = Date(year, month + 1, 1) - 1;
  return last - Weekday(last);
}

}  // namespace

// A source without a readable time gets no entry, which the functions below take as not scheduled.
TSchedule DefaultSchedule() {
  TSchedule schedule;
  for (const TRateSource& source : RateSources())
    if (source.PublishedAt)
      if (const std::optional<std::int64_t> time = ReadTimeOfDay(source.PublishedAt))
        schedule.PublishedAt[source.Name] = *time;
  return schedule;
}

std::int64_t EasterSunday(std::int64_t year) {
  // The computus of the Gregorian calendar (Meeus, Jones and Butcher).
  const std::int64_t a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4, f = (b + 8) / 25,
                     g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4,
                     l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
  // For 2024, h is 4, l is 5 and m is 0, so the sum is 123: 123 / 31 = 3 and 123 % 31 + 1 = 31,
  // March 31.
  const std::int64_t month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return Date(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

bool PublishesOn(TPublishing calendar, std::int64_t day) {
  switch (calendar) {
    case TPublishing::Weekdays: return IsWeekday(day);
    case TPublishing::TargetDays: return IsWeekday(day) && !IsTargetClosingDay(day);
    case TPublishing::PolishBusinessDays: return IsPolishBusinessDay(day);
    case TPublishing::PolishWednesdays: return IsTableBDay(day);
  }
  return false;
}

std::int64_t NextPublishingDay(TPublishing calendar, std::int64_t day) {
  std::int64_t next = day + 1;
  // The bound keeps the search finite; if it runs out, the day returned has not been checked.
  for (std::int64_t tries = 0; tries < 31 && !PublishesOn(calendar, next); ++tries) ++next;
  return next;
}

std::int64_t CentralEuropeanMoment(std::int64_t day, std::int64_t secondsOfDay) {
  // Summer time runs from 01:00 UTC on the last Sunday of March to 01:00
  // UTC on the last Sunday of October.
  const std::int64_t year = CivilDate(day).Year;
  const std::int64_t summerFrom = LastSundayOf(year, 3) * SecondsPerDay + 3600;
  const std::int64_t summerUntil = LastSundayOf(year, 10) * SecondsPerDay + 3600;
  // The time is first read as UTC+2 and kept if that moment lies in summer time, else read as
  // UTC+1: 16:00 is 14:00 UTC in July and 15:00 UTC in January. In October's repeated hour this
  // picks the first pass.
  const std::int64_t inSummer = day * SecondsPerDay + secondsOfDay - 7200;
  if (inSummer >= summerFrom && inSummer < summerUntil) return inSummer;
  return day * SecondsPerDay + secondsOfDay - 3600;
}

std::optional<std::int64_t> PublicationMoment(const TSchedule& schedule, const std::string& source,
                                              std::int64_t day) {
  const auto time = schedule.PublishedAt.find(source);
  if (time == schedule.PublishedAt.end()) return std::nullopt;
  return CentralEuropeanMoment(day, time->second);
}

std::optional<std::int64_t> DueMoment(const TSchedule& schedule, const std::string& source, std::int64_t day) {
  const std::optional<std::int64_t> published = PublicationMoment(schedule, source, day);
  if (!published) return std::nullopt;
  return *published + schedule.SettleSeconds;
}

std::optional<std::int64_t> LatestDueDay(const TSchedule& schedule, const TRateSource& source, std::int64_t now,
                                         std::int64_t lastDay) {
  // Starts at lastDay, so no later day is ever returned. On a Monday before the due moment, a
  // weekday source gets Friday, if that is no holiday for it.
  for (std::int64_t day = lastDay; day > lastDay - DueSearchDays; --day) {
    if (!PublishesOn(source.Publishing, day)) continue;
    const std::optional<std::int64_t> due = DueMoment(schedule, source.Name, day);
    // Without a time for the source no earlier day can be due either, so the search ends here.
    if (!due) return std::nullopt;
    if (*due <= now) return day;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ReadTimeOfDay(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  std::int64_t seconds = 0;
  const std::int64_t limits[] = {24, 60, 60}, scales[] = {3600, 60, 1};
  for (std::size_t part = 0; part * 3 < text.size(); ++part) {
    const std::size_t at = part * 3;
    if (at > 0 && text[at - 1] != ':') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, value);
    // from_chars accepts a minus sign and a single digit; the checks on the first character and on
    // end refuse both. 24:00 is refused too, while "12:15" gives 44100.
    if (error != std::errc() || end != text.data() + at + 2 || text[at] < '0' || value >= limits[part])
      return std::nullopt;
    seconds += value * scales[part];
  }
  return seconds;
}

std::string TimeOfDayText(std::int64_t seconds) {
  char text[16];
  const int h = static_cast<int>(seconds / 3600), m = static_cast<int>(seconds / 60 % 60),
            s = static_cast<int>(seconds % 60);
  // Seconds are written only when they are not zero; ReadTimeOfDay takes both forms back.
  if (s) std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
  else std::snprintf(text, sizeof text, "%02d:%02d", h, m);
  return text;
}

// ReadScheduleText splits this text at blanks and at the first equals sign, so a source's name may
// contain neither, nor be "settle".
std::string ScheduleText(const TSchedule& schedule) {
  std::string text = "settle=" + std::to_string(schedule.SettleSeconds);
  for (const auto& [source, time] : schedule.PublishedAt) text += " " + source + "=" + TimeOfDayText(time);
  return text;
}

// All or nothing: one bad word refuses the whole text. A doubled blank makes an empty word and is
// refused; a repeated name keeps its last value. Names are not checked against the source table.
std::optional<TSchedule> ReadScheduleText(std::string_view text) {
  TSchedule schedule;
  bool settled = false;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view name = word.substr(0, equals), value = word.substr(equals + 1);
    if (name == "settle") {
      std::int64_t seconds = -1;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error != std::errc() || end != value.data() + value.size() || seconds < 0) return std::nullopt;
      schedule.SettleSeconds = seconds;
      settled = true;
    } else if (const std::optional<std::int64_t> time = ReadTimeOfDay(value)) {
      schedule.PublishedAt[std::string(name)] = *time;
    } else {
      return std::nullopt;
    }
  }
  // An empty text ends up here too, as the settling time must be stated.
  if (!settled) return std::nullopt;
  return schedule;
}

}  // namespace RateService
