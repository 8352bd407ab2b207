// Calendar dates: every day from one to the next, and only real dates.
#include <gtest/gtest.h>

#include "service/sources/Calendar.h"

using namespace RateService;

namespace {

// Turns each day number into text and back, and checks that its date directly follows the one
// before. The span takes in 1900 and 2100, which have no 29 February, and 2000 and 2400, which do.
TEST(Calendar, EveryDayFollowsTheOneBeforeAcrossCenturiesAndLeapDays) {
  const std::int64_t first = *DayNumber("1899-12-31"), last = *DayNumber("2400-03-01");
  // Pins day 0, since a count shifted by a constant would still pass the loop below.
  ASSERT_EQ(*DayNumber("1970-01-01"), 0);
  TCivilDate before = CivilDate(first - 1);
  for (std::int64_t day = first; day <= last; ++day) {
    const std::string iso = DateOfDayNumber(day);
    ASSERT_EQ(DayNumber(iso), day) << iso;
    const TCivilDate date = CivilDate(day);
    const bool nextDay = date.Year == before.Year && date.Month == before.Month && date.Day == before.Day + 1;
    const bool nextMonth = date.Day == 1 && (date.Month == before.Month + 1 || (date.Month == 1 && before.Month == 12));
    ASSERT_TRUE(nextDay || nextMonth) << iso;
    before = date;
  }
}

// A year divisible by 100 is a leap year only if 400 divides it too, so 2000-02-29 is real and
// 1900-02-29 is not.
TEST(Calendar, OnlyRealDatesInTheirOneSpelling) {
  const struct {
    const char* Text;
    bool Real;
  } cases[] = {
      {"2000-02-29", true},  {"2004-02-29", true},  {"1900-02-28", true},  {"2024-12-31", true},
      {"1900-02-29", false}, {"2003-02-29", false}, {"2100-02-29", false}, {"2003-04-31", false},
      {"2003-13-01", false}, {"2003-00-10", false}, {"2003-01-00", false}, {"2003-1-05", false},
      {"2003-01-05x", false}, {"2003/01/05", false}, {"+003-01-05", false}, {"", false},
  };
  for (const auto& test : cases) EXPECT_EQ(DayNumber(test.Text).has_value(), test.Real) << test.Text;
  EXPECT_FALSE(DayNumber(TCivilDate{2003, 2, 29}));
  // Two empty results would compare equal too; the table above has already shown that this text
  // gives a value.
  EXPECT_EQ(DayNumber(TCivilDate{2004, 2, 29}), DayNumber("2004-02-29"));
}

TEST(Calendar, UnixTimesAreUtcDays) {
  EXPECT_EQ(DateOfUnixTime(0), "1970-01-01");
  EXPECT_EQ(DateOfUnixTime(86399), "1970-01-01");
  // Days must round down, not toward zero: -1 / 86400 is 0 in C++, which would give 1970-01-01.
  EXPECT_EQ(DateOfUnixTime(-1), "1969-12-31");
  EXPECT_EQ(DateOfUnixTime(-86400), "1969-12-31");
  EXPECT_EQ(DateOfUnixTime(-86401), "1969-12-30");
  EXPECT_EQ(DateOfUnixTime(951782400), "2000-02-29");
}

// The parts HTTP's Date and the request log's time are written from.
TEST(Calendar, ATimeOfDayAndItsEnglishNames) {
  // 784111777 is 9075 whole days and 31777 seconds, which is 8:49:37.
  const TCivilTime time = CivilTime(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(std::string(WeekdayAbbreviation(time.Weekday)) + " " + std::to_string(time.Date.Day) + " " +
                MonthAbbreviation(time.Date.Month) + " " + std::to_string(time.Date.Year) + " " +
                std::to_string(time.Hour) + ":" + std::to_string(time.Minute) + ":" + std::to_string(time.Second),
            "Sun 6 Nov 1994 8:49:37");
  EXPECT_STREQ(MonthAbbreviation(1), "Jan");
  EXPECT_STREQ(MonthAbbreviation(12), "Dec");
  EXPECT_STREQ(WeekdayAbbreviation(6), "Sat");
  // The remainder must be brought above zero as well: -1 becomes 86399, the last second of the day
  // before.
  EXPECT_EQ(CivilTime(-1).Hour, 23u);
}

}  // namespace
