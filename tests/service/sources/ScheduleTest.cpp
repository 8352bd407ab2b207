// The sources' calendars and the moments of the schedule: which days each
// publishes on, Central European time across the changes of summer time,
// the day due at a moment, and the schedule's line in the store.
#include <gtest/gtest.h>

#include "service/sources/Calendar.h"
#include "service/sources/Schedule.h"

using namespace RateService;

namespace {

// value() throws for a text that is no date, so a mistyped date in a case fails the test instead
// of standing for some other day.
std::int64_t Day(const char* date) { return DayNumber(date).value(); }
// A moment given in UTC.
std::int64_t Utc(const char* date, int hours, int minutes = 0) { return Day(date) * 86400 + hours * 3600 + minutes * 60; }

// Easter is checked first because the movable holidays are counted from it: in 2022 it falls on
// April 17, which puts Good Friday on April 15, Easter Monday on April 18 and Corpus Christi, 60
// days on, on June 16. The year 2038 has the latest date Easter can take, April 25.
TEST(Schedule, EachCalendarKnowsItsHolidays) {
  EXPECT_EQ(DateOfDayNumber(EasterSunday(2000)), "2000-04-23");
  EXPECT_EQ(DateOfDayNumber(EasterSunday(2022)), "2022-04-17");
  EXPECT_EQ(DateOfDayNumber(EasterSunday(2024)), "2024-03-31");
  EXPECT_EQ(DateOfDayNumber(EasterSunday(2038)), "2038-04-25");
  // Pairs of cases mark where the calendars part. Good Friday 2022 is closed for TargetDays yet
  // open in Poland. Some holidays depend on the year: January 6 is a working day in 2010 but not
  // in 2022, and December 24 is one in 2024 but not in 2025. A Wednesday table moves to the day
  // before when its Wednesday is a holiday, so December 24 takes its place in 2024 and December 23
  // in 2025.
  const struct {
    const char* Date;
    TPublishing Calendar;
    bool Publishes;
  } cases[] = {
      {"2022-05-13", TPublishing::TargetDays, true},          {"2022-05-14", TPublishing::TargetDays, false},
      {"2022-04-15", TPublishing::TargetDays, false},         // Good Friday
      {"2022-04-18", TPublishing::TargetDays, false},         // Easter Monday
      {"2022-05-02", TPublishing::TargetDays, true},          {"2023-05-01", TPublishing::TargetDays, false},
      {"2024-12-24", TPublishing::TargetDays, true},          {"2024-12-26", TPublishing::TargetDays, false},
      {"2024-12-31", TPublishing::TargetDays, true},          {"2024-01-01", TPublishing::TargetDays, false},
      {"2022-04-15", TPublishing::PolishBusinessDays, true},  // Good Friday is no holiday in Poland
      {"2022-05-03", TPublishing::PolishBusinessDays, false}, // Constitution Day
      {"2022-06-16", TPublishing::PolishBusinessDays, false}, // Corpus Christi, Easter + 60
      {"2022-01-06", TPublishing::PolishBusinessDays, false}, {"2010-01-06", TPublishing::PolishBusinessDays, true},
      {"2024-12-24", TPublishing::PolishBusinessDays, true},  {"2025-12-24", TPublishing::PolishBusinessDays, false},
      {"2023-08-15", TPublishing::PolishBusinessDays, false}, {"2023-11-10", TPublishing::PolishBusinessDays, true},
      {"2022-05-11", TPublishing::PolishWednesdays, true},    {"2022-05-10", TPublishing::PolishWednesdays, false},
      {"2023-11-01", TPublishing::PolishWednesdays, false},   // All Saints' on a Wednesday: the Tuesday before
      {"2023-10-31", TPublishing::PolishWednesdays, true},    {"2024-12-25", TPublishing::PolishWednesdays, false},
      {"2024-12-24", TPublishing::PolishWednesdays, true},    {"2025-12-23", TPublishing::PolishWednesdays, true},
      {"2022-05-14", TPublishing::Weekdays, false},           {"2022-04-15", TPublishing::Weekdays, true},
  };
  // The calendar is printed as its number in the enumeration, since several cases share a date and
  // the date alone would not tell them apart.
  for (const auto& c : cases)
    EXPECT_EQ(PublishesOn(c.Calendar, Day(c.Date)), c.Publishes) << c.Date << " " << static_cast<int>(c.Calendar);
  // The search starts after the day given, which publishes itself. From Thursday April 14 it
  // passes Good Friday, the weekend and Easter Monday.
  EXPECT_EQ(DateOfDayNumber(NextPublishingDay(TPublishing::TargetDays, Day("2022-04-14"))), "2022-04-19");
  // Six days on, not seven, because Wednesday November 1 is a holiday and its table comes on the
  // Tuesday.
  EXPECT_EQ(DateOfDayNumber(NextPublishingDay(TPublishing::PolishWednesdays, Day("2023-10-25"))), "2023-10-31");
}

TEST(Schedule, CentralEuropeanTimeIsUtcPlusOneOrTwoInSummer) {
  // Four in the afternoon on the local clock, in seconds from midnight; the moments expected below
  // are in UTC, so they are one hour less in winter and two in summer.
  const std::int64_t four = 16 * 3600;
  EXPECT_EQ(CentralEuropeanMoment(Day("2022-05-13"), four), Utc("2022-05-13", 14));
  EXPECT_EQ(CentralEuropeanMoment(Day("2024-01-15"), four), Utc("2024-01-15", 15));
  // Summer time from the last Sunday of March, until the last one of October.
  EXPECT_EQ(CentralEuropeanMoment(Day("2024-03-30"), four), Utc("2024-03-30", 15));
  // The clocks change in the night, so by the afternoon of the Sunday itself the new offset
  // already holds, here and in October.
  EXPECT_EQ(CentralEuropeanMoment(Day("2024-03-31"), four), Utc("2024-03-31", 14));
  EXPECT_EQ(CentralEuropeanMoment(Day("2024-10-26"), four), Utc("2024-10-26", 14));
  EXPECT_EQ(CentralEuropeanMoment(Day("2024-10-27"), four), Utc("2024-10-27", 15));
}

TEST(Schedule, ADayIsDueItsSettlingDelayAfterItsPublication) {
  // By default ecb publishes at 16:00 and the bank's tables at 12:15, local time, each with 1800
  // seconds to settle. In May that makes ecb due at 14:30 UTC and table A at 10:45.
  const TSchedule schedule = DefaultSchedule();
  const TRateSource& ecb = *SourceNamed("ecb");
  const TRateSource& tableB = *SourceNamed("nbp-b");
  EXPECT_EQ(PublicationMoment(schedule, "ecb", Day("2022-05-13")), Utc("2022-05-13", 14));
  EXPECT_EQ(DueMoment(schedule, "ecb", Day("2022-05-13")), Utc("2022-05-13", 14, 30));
  EXPECT_EQ(DueMoment(schedule, "nbp-a", Day("2022-05-13")), Utc("2022-05-13", 10, 45));
  EXPECT_FALSE(DueMoment(schedule, "json", Day("2022-05-13")));  // not scheduled
  // Turns the day into text, or "none", so that a failure shows dates and not day numbers. In
  // these cases last is the day of now or the one after it, which leaves the decision to the clock
  // and the calendar.
  const auto due = [&](const TRateSource& source, std::int64_t now, const char* last) {
    const std::optional<std::int64_t> day = LatestDueDay(schedule, source, now, Day(last));
    return day ? DateOfDayNumber(*day) : std::string("none");
  };
  // One second before the day is due, so the day before still counts; the next case, at the very
  // second, already gives the new day.
  EXPECT_EQ(due(ecb, Utc("2022-05-13", 14, 29) + 59, "2022-05-14"), "2022-05-12");
  EXPECT_EQ(due(ecb, Utc("2022-05-13", 14, 30), "2022-05-14"), "2022-05-13");
  EXPECT_EQ(due(ecb, Utc("2022-05-16", 9), "2022-05-17"), "2022-05-13");       // over the weekend
  EXPECT_EQ(due(ecb, Utc("2022-04-18", 16), "2022-04-19"), "2022-04-14");      // Good Friday, Easter Monday
  EXPECT_EQ(due(tableB, Utc("2022-05-13", 15), "2022-05-13"), "2022-05-11");   // the week's Wednesday
  EXPECT_EQ(due(tableB, Utc("2022-05-11", 10), "2022-05-11"), "2022-05-04");   // before its 12:45
  EXPECT_EQ(due(*SourceNamed("json"), Utc("2022-05-13", 15), "2022-05-13"), "none");
  TSchedule quick = schedule;
  // Without a delay a day is due at the moment of its publication, 14:00 UTC here.
  quick.SettleSeconds = 0;
  EXPECT_EQ(LatestDueDay(quick, ecb, Utc("2022-05-13", 14), Day("2022-05-13")), Day("2022-05-13"));
}

TEST(Schedule, ItsLineInTheStoreReadsBackTheSame) {
  TSchedule schedule = DefaultSchedule();
  // Pins the text itself, which reading back alone would not do: writer and reader could change
  // together and no longer understand a line already in the store.
  EXPECT_EQ(ScheduleText(schedule), "settle=1800 ecb=16:00 nbp-a=12:15 nbp-b=12:15 nbp-gold=12:15");
  schedule.SettleSeconds = 90;
  // A time with seconds, 44130 in all, has to be written as 12:15:30; cut to minutes it would come
  // back as 44100.
  schedule.PublishedAt["nbp-b"] = 12 * 3600 + 15 * 60 + 30;
  // A source taken out must stay out after reading, not return with its default time.
  schedule.PublishedAt.erase("nbp-gold");
  const std::optional<TSchedule> read = ReadScheduleText(ScheduleText(schedule));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->SettleSeconds, 90);
  EXPECT_EQ(read->PublishedAt, schedule.PublishedAt);
  // A delay of zero is valid, and so is a line that schedules no source.
  EXPECT_TRUE(ReadScheduleText("settle=0"));
  // The delay must come with the line and be a number not below zero, a source needs a time within
  // the day, and one space parts the entries: a doubled one is refused, not skipped.
  for (const char* bad : {"", "ecb=16:00", "settle=-1 ecb=16:00", "settle=1800 ecb=25:00", "settle=1800 ecb",
                          "settle=1800  ecb=16:00", "settle=x"})
    EXPECT_FALSE(ReadScheduleText(bad)) << bad;
  // Hours and minutes take two digits each and seconds may follow. The range ends at 23:59:59,
  // which is 86399; 24:00 is refused and not taken as the next midnight, and so is a sign.
  const struct {
    const char* Text;
    std::optional<std::int64_t> Seconds;
  } times[] = {{"16:00", 57600}, {"00:00", 0}, {"23:59:59", 86399}, {"12:15:30", 44130}, {"24:00", std::nullopt},
               {"16:60", std::nullopt}, {"1600", std::nullopt}, {"-1:00", std::nullopt}, {"16:0", std::nullopt},
               {"16:00:", std::nullopt}, {"16-00", std::nullopt}, {"+1:00", std::nullopt}};
  for (const auto& t : times) EXPECT_EQ(ReadTimeOfDay(t.Text), t.Seconds) << t.Text;
  EXPECT_EQ(TimeOfDayText(44130), "12:15:30");
}

}  // namespace
