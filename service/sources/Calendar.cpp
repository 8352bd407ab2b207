/*
 * Converts between calendar dates, ISO text, Unix seconds and day numbers. The day number is the
 * common currency: dates are validated and turned into one, and the text, weekday and time-of-day
 * functions work from one. Divisions that may meet times before 1970 are floored, so such times
 * fall on the right day. The functions share no mutable state and may be called in any order.
 */
#include "service/sources/Calendar.h"

#include <cstdio>
#include <ctime>

namespace RateService {

namespace {

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static const unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, since it indexes the table unchecked.
  return month == 2 && IsLeap(year) ? 29 : Days[month - 1];
}

// Days since 1970-01-01 of a valid date, by eras of 400 years (146097
// days), which repeat exactly; the year counted from March so that the
// leap day falls at its end.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first: -1 gives era -1 and year
  // 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March 1 is day 0 and February 29 day 365; 1970-01-01 counts as month 10 of 1969, day 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads count digits at text[at]; false for anything but digits.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  // Rounds down for a positive divisor: -1 second over 86400 is day -1, not 0.
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

}  // namespace

std::optional<std::int64_t> DayNumber(const TCivilDate& date) {
  // The month is tested before DaysInMonth uses it as an index.
  if (date.Month < 1 || date.Month > 12 || date.Day < 1 || date.Day > DaysInMonth(date.Year, date.Month))
    return std::nullopt;
  return DaysFromCivil(date.Year, date.Month, date.Day);
}

std::optional<std::int64_t> DayNumber(std::string_view isoDate) {
  // The length is checked first because ReadDigits does no bounds check.
  if (isoDate.size() != 10 || isoDate[4] != '-' || isoDate[7] != '-') return std::nullopt;
  unsigned year = 0;
  TCivilDate date;
  if (!ReadDigits(isoDate, 0, 4, year) || !ReadDigits(isoDate, 5, 2, date.Month) ||
      !ReadDigits(isoDate, 8, 2, date.Day))
    return std::nullopt;
  date.Year = year;
  return DayNumber(date);
}

TCivilDate CivilDate(std::int64_t dayNumber) {
  const std::int64_t z = dayNumber + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that the era's last day, 146096, gives year 399 and
  // not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  TCivilDate date;
  date.Day = doy - (153 * mp + 2) / 5 + 1;
  date.Month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  date.Year = static_cast<std::int64_t>(yoe) + era * 400 + (date.Month <= 2);
  return date;
}

std::string DateOfDayNumber(std::int64_t dayNumber) {
  const TCivilDate date = CivilDate(dayNumber);
  char text[32];
  // Years past 9999 take more than four digits, which DayNumber does not read back.
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.Year), date.Month, date.Day);
  return text;
}

std::string DateOfUnixTime(std::int64_t seconds) { return DateOfDayNumber(FloorDiv(seconds, 86400)); }

unsigned Weekday(std::int64_t dayNumber) {
  return static_cast<unsigned>(dayNumber - FloorDiv(dayNumber + 4, 7) * 7 + 4);  // 1970-01-01 was a Thursday
}

TCivilTime CivilTime(std::int64_t unixSeconds) {
  const std::int64_t day = FloorDiv(unixSeconds, 86400);
  // Never negative, as the day is floored: -1 gives 86399, or 23:59:59.
  const auto second = static_cast<unsigned>(unixSeconds - day * 86400);
  TCivilTime time;
  time.Date = CivilDate(day);
  time.Weekday = Weekday(day);
  time.Hour = second / 3600;
  time.Minute = second / 60 % 60;
  time.Second = second % 60;
  return time;
}

const char* MonthAbbreviation(unsigned month) {
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The remainder keeps any month inside the table: 0 gives "Dec", 13 "Jan".
  return Months[(month + 11) % 12];
}

const char* WeekdayAbbreviation(unsigned weekday) {
  static const char* const Weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return Weekdays[weekday % 7];
}

std::int64_t TodayDayNumber() { return FloorDiv(static_cast<std::int64_t>(std::time(nullptr)), 86400); }

}  // namespace RateService
