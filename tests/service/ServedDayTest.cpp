// The current day and the behind store, by a clock the test sets: a day
// becomes current at the moment its schedule gives it, whatever the store
// held before; a store that lacks a day due by then is behind. And 13 May
// 2022 through the book, on documents in the publishers' layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "SourceFixtures.h"
#include "service/RateBook.h"
#include "service/ServedDay.h"
#include "service/ServiceStatus.h"
#include "service/sources/Validate.h"
#include "support/ManualClock.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::CetMoment;
using RateServiceTest::FixturePath;
using RateServiceTest::TManualClock;

namespace {

// What a store holds from 11 to 13 May 2022; each case takes some away.
TServedState May2022State() {
  TServedState state;
  state.AnswerDays = {"2022-05-11", "2022-05-12", "2022-05-13"};
  state.LatestDays = {{"ecb", "2022-05-13"}, {"nbp-a", "2022-05-13"}, {"nbp-b", "2022-05-11"}, {"nbp-gold", "2022-05-13"}};
  return state;
}

std::string BehindOf(const TCurrentDay& current) {
  return current.Behind ? current.Behind->Source + " " + current.Behind->Day + " due " +
                              UtcTimestamp(current.Behind->DueSince)
                        : "";
}

TEST(CurrentDay, ADayBecomesCurrentAtItsMomentAndAStoreWithoutADayDueIsBehind) {
  const TSchedule schedule = DefaultSchedule();
  TServedState withoutFriday = May2022State();
  withoutFriday.AnswerDays.pop_back();
  withoutFriday.LatestDays["ecb"] = "2022-05-12";
  TServedState oldTableA = May2022State();
  oldTableA.LatestDays["nbp-a"] = "2022-05-12";
  TServedState oldTableB = May2022State();
  oldTableB.LatestDays["nbp-b"] = "2022-05-04";
  TServedState easter;
  easter.AnswerDays = {"2022-04-14"};
  easter.LatestDays = {{"ecb", "2022-04-14"}, {"nbp-a", "2022-04-15"}, {"nbp-b", "2022-04-13"}, {"nbp-gold", "2022-04-15"}};
  const struct {
    const char* Name;
    const TServedState& State;
    std::int64_t Now;
    const char* Day;
    const char* Behind;
  } cases[] = {
      // Held since four, the 13th is current from half past (16:00 + 30 min).
      {"at one", May2022State(), CetMoment("2022-05-13", "13:00"), "2022-05-12", ""},
      {"a second before", May2022State(), CetMoment("2022-05-13", "16:29:59"), "2022-05-12", ""},
      {"at its moment", May2022State(), CetMoment("2022-05-13", "16:30"), "2022-05-13", ""},
      {"at five", May2022State(), CetMoment("2022-05-13", "17:00"), "2022-05-13", ""},
      // Without the 13th by its moment: behind, still answering the 12th.
      {"at one, without it", withoutFriday, CetMoment("2022-05-13", "13:00"), "2022-05-12", ""},
      {"at five, without it", withoutFriday, CetMoment("2022-05-13", "17:00"), "2022-05-12",
       "ecb 2022-05-13 due 2022-05-13T14:30:00Z"},
      // Table A of the 13th is in no answer before the 13th's: not behind at one.
      {"table A of the 12th, at one", oldTableA, CetMoment("2022-05-13", "13:00"), "2022-05-12", ""},
      {"table A of the 12th, at five", oldTableA, CetMoment("2022-05-13", "17:00"), "2022-05-13",
       "nbp-a 2022-05-13 due 2022-05-13T10:45:00Z"},
      {"table B of the week before", oldTableB, CetMoment("2022-05-13", "17:00"), "2022-05-13",
       "nbp-b 2022-05-11 due 2022-05-11T10:45:00Z"},
      // No day is due on a Saturday, nor on Good Friday or Easter Monday.
      {"on the Saturday", May2022State(), CetMoment("2022-05-14", "17:00"), "2022-05-13", ""},
      {"on Easter Monday", easter, CetMoment("2022-04-18", "17:00"), "2022-04-14", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCurrentDay current = CurrentDayAt(c.State, schedule, c.Now, true);
    EXPECT_EQ(current.Day, c.Day);
    EXPECT_EQ(BehindOf(current), c.Behind);
  }
  // A service that fetches nothing is never behind; an unscheduled primary
  // makes a day current as soon as it is held.
  EXPECT_FALSE(CurrentDayAt(withoutFriday, schedule, CetMoment("2022-05-13", "17:00"), false).Behind);
  TSchedule unscheduled = schedule;
  unscheduled.PublishedAt.erase("ecb");
  const TCurrentDay atOnce = CurrentDayAt(May2022State(), unscheduled, CetMoment("2022-05-13", "13:00"), true);
  EXPECT_EQ(atOnce.Day, "2022-05-13");
  EXPECT_FALSE(atOnce.Behind);
}

TEST(CurrentDay, ADateIsAnsweredByItsLatestDayNoLaterThanTheCurrentOne) {
  const TServedState state = May2022State();
  const TCurrentDay atOne = CurrentDayAt(state, DefaultSchedule(), CetMoment("2022-05-13", "13:00"), false);
  const struct {
    const char* Date;
    const char* Day;
  } cases[] = {{"", "2022-05-12"},           {"2022-05-13", "2022-05-12"}, {"2107-01-01", "2022-05-12"},
               {"2022-05-12", "2022-05-12"}, {"2022-05-11", "2022-05-11"}, {"2022-05-10", ""}};
  for (const auto& c : cases) EXPECT_EQ(AnswerDayFor(state, atOne, c.Date), c.Day) << c.Date;
  EXPECT_EQ(AnswerDayFor(state, TCurrentDay(), ""), "");
}

// Imports a fixture file as source's document, each day checked as the
// updater checks it.
void ImportFixture(TRateStore& store, const std::string& source, const std::string& file) {
  const TRateSource& row = *SourceNamed(source);
  const TResult<TRateDocument> parsed = row.Parse(RateServiceTest::ReadText(FixturePath(file)));
  ASSERT_TRUE(parsed) << file << ": " << parsed.Message();
  ASSERT_TRUE(ValidateDocument(parsed.Value())) << file;
  for (const TDayRates& day : parsed.Value().Days) ASSERT_TRUE(CheckDay(row, day, {})) << file << " " << day.Date;
  const TResult<void> imported = store.Import(source, parsed.Value(), "", {});
  ASSERT_TRUE(imported) << imported.Message();
}

// The bank's middle rate of code in its table (zlotys per unit) from a
// fixture, read apart from the service's parsers.
double BankMid(const std::string& file, const std::string& date, const std::string& code) {
  const nlohmann::json tables = nlohmann::json::parse(RateServiceTest::ReadText(FixturePath(file)));
  for (const nlohmann::json& table : tables) {
    if (table.contains("cena")) return table["cena"].get<double>() * 31.1034768;  // zlotys per troy ounce
    if (table["effectiveDate"] != date) continue;
    for (const nlohmann::json& rate : table["rates"])
      if (rate["code"] == code) return rate["mid"].get<double>();
  }
  ADD_FAILURE() << "no " << code << " of " << date << " in " << file;
  return NAN;
}

// A value of a reply body: "CLP=900.9650646;" in it.
double Served(const std::string& body, const std::string& code) {
  const std::size_t at = body.find("\r\n" + code + "=");
  if (at == std::string::npos) return NAN;
  return std::strtod(body.c_str() + at + code.size() + 3, nullptr);
}

std::string FirstLine(const std::string& body) { return body.substr(0, body.find('\r')); }

// 13 May 2022 as the service answers it: the euro rates of the 11th to the
// 13th, tables A of the same days, table B of Wednesday the 11th and the
// gold price of the 13th, each in its publisher's layout (the bank's EUR
// 4.6679 and CLP 0.005181 of the 13th as it published them; the other
// values invented, the euro rates' zloty of the 13th as the served CLP of
// 904.90 implies it). Every Polish value is the bank's own cross of its
// table; the current answer is the 12th's until half past four, though
// the store holds every document of the 13th from the start.
TEST(CurrentDay, ThirteenthOfMay2022) {
  std::unique_ptr<TRateStore> store = RateServiceTest::OpenStore(RateServiceTest::FreshDirectory("may-2022"));
  ASSERT_TRUE(store);
  ImportFixture(*store, "ecb", "ecb-2022-05.xml");
  ImportFixture(*store, "nbp-a", "nbp-a-2022-05-11-13.json");
  ImportFixture(*store, "nbp-b", "nbp-b-2022-05-11.json");
  ImportFixture(*store, "nbp-gold", "nbp-gold-2022-05-13.json");
  TManualClock clock(CetMoment("2022-05-13", "13:00"));
  TRateBook book(*store, SourceNames(), TServing{DefaultSchedule(), &clock, true});
  const auto current = [&] {
    const TResult<TDayBody> body = book.Body("");
    EXPECT_TRUE(body && body.Value().Body) << (body ? "no body" : body.Message());
    return body && body.Value().Body ? *body.Value().Body : std::string();
  };

  const std::string atOne = current();
  EXPECT_EQ(FirstLine(atOne), "DATE=12_5_2022_14_15");
  const double euroOfTheTwelfth = BankMid("nbp-a-2022-05-11-13.json", "2022-05-12", "EUR");
  EXPECT_NEAR(Served(atOne, "CLP") / (euroOfTheTwelfth / BankMid("nbp-a-2022-05-11-13.json", "2022-05-12", "CLP")),
              1, 1e-9);
  EXPECT_THAT(atOne, ::testing::Not(::testing::HasSubstr("\r\nXAU=")));  // gold of the 13th alone
  clock.Set(CetMoment("2022-05-13", "17:00"));
  const std::string atFive = current();
  EXPECT_EQ(FirstLine(atFive), "DATE=13_5_2022_14_15");
  EXPECT_EQ(*book.Body("2022-05-13").Value().Body, atFive);

  std::printf("13 May 2022, current answer at 13:00 CEST: %s, CLP=%.10g\n", FirstLine(atOne).c_str(),
              Served(atOne, "CLP"));
  std::printf("13 May 2022, current answer at 17:00 CEST: %s\n", FirstLine(atFive).c_str());
  std::printf("%-4s %-8s %-16s %-16s %-16s %s\n", "code", "table", "served", "bank's cross", "euro rates' PLN",
              "mixed off by");
  // The euro rates' zloty of the 11th and 13th, as in their fixture: what
  // a value was crossed with before.
  const std::map<std::string, double> ecbZloty = {{"2022-05-11", 4.6222}, {"2022-05-13", 4.6883}};
  const struct {
    const char* Code;
    const char* File;
    const char* Date;  // of the table and of its table A
  } polish[] = {{"CLP", "nbp-a-2022-05-11-13.json", "2022-05-13"}, {"UAH", "nbp-a-2022-05-11-13.json", "2022-05-13"},
                {"XAU", "nbp-gold-2022-05-13.json", "2022-05-13"}, {"DZD", "nbp-b-2022-05-11.json", "2022-05-11"},
                {"KES", "nbp-b-2022-05-11.json", "2022-05-11"},    {"NGN", "nbp-b-2022-05-11.json", "2022-05-11"}};
  for (const auto& p : polish) {
    SCOPED_TRACE(p.Code);
    const double mid = BankMid(p.File, p.Date, p.Code);
    const double cross = BankMid("nbp-a-2022-05-11-13.json", p.Date, "EUR") / mid;
    const double mixed = ecbZloty.at(p.Date) / mid;
    const double served = Served(atFive, p.Code);
    EXPECT_NEAR(served / cross, 1, 1e-9);
    std::printf("%-4s %-8s %-16.10g %-16.10g %-16.10g %+.2f %%\n", p.Code, p.Date, served, cross, mixed,
                (mixed / cross - 1) * 100);
  }
  const std::optional<TMergedDay> merged = book.Merge("").Value();
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Crossings.at("nbp-b 2022-05-11").Through, "nbp-a 2022-05-11");
  EXPECT_EQ(merged->Crossings.at("nbp-gold 2022-05-13").Through, "nbp-a 2022-05-13");
}

}  // namespace
