// Calendar dates as the service writes and reads them: the proleptic
// Gregorian calendar, days counted from 1970-01-01, UTC.
#ifndef TARVOPALM_SERVICE_CALENDAR_H
#define TARVOPALM_SERVICE_CALENDAR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RateService {

struct TCivilDate {
  std::int64_t Year = 1970;
  unsigned Month = 1;  // 1 to 12
  unsigned Day = 1;    // 1 to 31
};

// The day number of a real calendar date; nothing for a month or day out
// of range (2003-02-29, 2003-13-01).
std::optional<std::int64_t> DayNumber(const TCivilDate& date);
// The same for a date written YYYY-MM-DD; nothing for anything else
// (2003-1-5, trailing text).
std::optional<std::int64_t> DayNumber(std::string_view isoDate);
TCivilDate CivilDate(std::int64_t dayNumber);
// YYYY-MM-DD.
std::string DateOfDayNumber(std::int64_t dayNumber);
// The UTC date of a Unix time.
std::string DateOfUnixTime(std::int64_t seconds);
// A Unix time as a UTC date and a time of day.
struct TCivilTime {
  TCivilDate Date;
  unsigned Weekday = 4;  // as Weekday() counts
  unsigned Hour = 0, Minute = 0, Second = 0;
};
TCivilTime CivilTime(std::int64_t unixSeconds);
// The day of the week of a day number: 0 Sunday, 1 Monday, ... 6 Saturday.
unsigned Weekday(std::int64_t dayNumber);
// The English abbreviations of HTTP's dates and the logs' times: "Jan"
// for month 1 to "Dec" for 12, "Sun" for weekday 0 (as Weekday() counts)
// to "Sat" for 6.
const char* MonthAbbreviation(unsigned month);
const char* WeekdayAbbreviation(unsigned weekday);
// Today's UTC date.
std::int64_t TodayDayNumber();

}  // namespace RateService

#endif
