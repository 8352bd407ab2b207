#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "service/RateBook.h"
#include "support/ManualClock.h"
#include "support/StoreFixture.h"

using namespace RateService;

const std::vector<std::string> Order = {"ecb", "nbp-a", "nbp-b", "nbp-gold", "json"};

// The merged day, which must exist.
TMergedDay Merged(const std::string& date, const std::vector<TStoredDay>& stored) {
  const std::optional<TMergedDay> merged = MergeDay(date, stored, Order);
  EXPECT_TRUE(merged) << date;
  return merged.value_or(TMergedDay());
}

// Friday 17 and Monday 20 May 2024 of the euro rates, and what the other
// sources published around them (listed out of order on purpose).
const std::vector<TStoredDay> Around = {
    {"json", "USD", {{"USD", 1}, {"EUR", 0.92}, {"KES", 131.5}, {"GBP", 0.7}, {"BMD", 0.994}}, "2024-05-19"},
    {"nbp-b", "PLN", {{"AFN", 18.3}, {"KES", 33.2}}, "2024-05-15"},
    {"nbp-b", "PLN", {{"AFN", 18.0}, {"SOS", 145.0}}, "2024-05-10"},
    {"nbp-a", "PLN", {{"USD", 0.2547}, {"UAH", 10.10}, {"CLP", 229.0}}, "2024-05-20"},
    {"nbp-a", "PLN", {{"UAH", 10.05}, {"CLP", 228.0}, {"XYZ", 1.0}}, "2024-05-10"},
    {"ecb", "EUR", {{"USD", 1.0866}, {"GBP", 0.8557}, {"PLN", 4.2625}}, "2024-05-20"},
    {"ecb", "EUR", {{"USD", 1.0844}, {"GBP", 0.8580}, {"PLN", 4.2700}}, "2024-05-17"},
};

TEST(MergeDay, ThePrimarySetsTheDayAndOthersFillWhatItLacksWithinTheirRhythm) {
  // Asked for Sunday the 19th: the euro rates' Friday is the answer's day,
  // though a JSON document is dated on the Sunday itself.
  const TMergedDay sunday = Merged("2024-05-19", Around);
  EXPECT_EQ(sunday.Day, "2024-05-17");
  EXPECT_DOUBLE_EQ(sunday.Rates.at("USD"), 1.0844);
  EXPECT_DOUBLE_EQ(sunday.Rates.at("GBP"), 0.8580);  // the primary's, not the JSON source's
  EXPECT_DOUBLE_EQ(sunday.Rates.at("EUR"), 1.0);
  // Table A's Monday lies after the date asked, its Friday of the week
  // before beyond its rhythm of four days: no table A at all.
  EXPECT_EQ(sunday.Rates.count("UAH"), 0u);
  EXPECT_EQ(sunday.Rates.count("CLP"), 0u);
  // The weekly table B: each currency's latest value within eight days.
  EXPECT_DOUBLE_EQ(sunday.Rates.at("AFN"), 18.3 * 4.2700);
  EXPECT_DOUBLE_EQ(sunday.Rates.at("SOS"), 145.0 * 4.2700);
  EXPECT_EQ(sunday.Origins.at("SOS"), "nbp-b 2024-05-10");
  // The JSON source of the Sunday, through the primary's dollar of the
  // Friday before it; table B's older KES ranks first.
  EXPECT_DOUBLE_EQ(sunday.Rates.at("KES"), 33.2 * 4.2700);

  // The latest answer: Monday, with table A of that day.
  const TMergedDay latest = Merged("", Around);
  EXPECT_EQ(latest.Day, "2024-05-20");
  EXPECT_DOUBLE_EQ(latest.Rates.at("UAH"), 10.10 * 4.2625);
  EXPECT_EQ(latest.Origins.at("UAH"), "nbp-a 2024-05-20");
  EXPECT_EQ(latest.Origins.at("USD"), "ecb 2024-05-20");
  // Table B of the 10th is now ten days old; its SOS no longer counts.
  EXPECT_EQ(latest.Rates.count("SOS"), 0u);
  EXPECT_EQ(latest.Rates.count("XYZ"), 0u);  // table A's older day is out of its rhythm

  // Before the first day of every source, no answer.
  EXPECT_FALSE(MergeDay("2024-05-09", Around, Order));
}

TEST(MergeDay, ValuesAreRebasedThroughThePrimarysRateOfTheirBaseOnTheirOwnDay) {
  const std::vector<TStoredDay> stored = {
      {"ecb", "EUR", {{"USD", 1.10}, {"PLN", 4.30}}, "2024-05-16"},
      {"ecb", "EUR", {{"USD", 1.20}, {"PLN", 4.40}}, "2024-05-17"},
      // Thursday values, a Saturday one, and a base the primary lacks.
      {"nbp-b", "PLN", {{"AFN", 20.0}}, "2024-05-16"},
      {"json", "USD", {{"USD", 1}, {"KES", 130.0}, {"EUR", 0.95}}, "2024-05-16"},
      {"json", "USD", {{"USD", 1}, {"KES", 140.0}, {"TZS", 2600.0}, {"EUR", 0.95}}, "2024-05-18"},
      {"nbp-gold", "XYZ", {{"XAU", 0.002}}, "2024-05-17"},
  };
  const TMergedDay merged = Merged("2024-05-18", stored);
  EXPECT_EQ(merged.Day, "2024-05-17");
  // Without table A of its day, table B goes through the euro rates' zloty
  // of its own day, and says so.
  EXPECT_DOUBLE_EQ(merged.Rates.at("AFN"), 20.0 * 4.30);
  EXPECT_EQ(merged.Crossings.at("nbp-b 2024-05-16").Through, "ecb 2024-05-16");
  EXPECT_TRUE(merged.Crossings.at("nbp-b 2024-05-16").StandIn);
  EXPECT_DOUBLE_EQ(merged.Rates.at("KES"), 130.0 * 1.10);  // through the dollar of its own day
  EXPECT_FALSE(merged.Crossings.at("json 2024-05-16").StandIn);
  EXPECT_EQ(merged.Rates.count("TZS"), 0u);  // the Saturday's lies after the Friday answered
  EXPECT_EQ(merged.Rates.count("XAU"), 0u);  // no way to the euro
  // Only a base the primary lacks goes through the source's own euro rate.
  const std::vector<TStoredDay> withoutDollar = {{"ecb", "EUR", {{"GBP", 0.85}, {"JPY", 160.0}}, "2024-05-17"},
                                                 {"json", "USD", {{"USD", 1}, {"KES", 130.0}, {"EUR", 0.8}}, "2024-05-17"}};
  const TMergedDay fallback = Merged("2024-05-17", withoutDollar);
  EXPECT_DOUBLE_EQ(fallback.Rates.at("KES"), 130.0 / 0.8);
  EXPECT_DOUBLE_EQ(fallback.Rates.at("USD"), 1 / 0.8);
}

TEST(MergeDay, AStoreYearsOldAnswersItsNewestDayWhole) {
  const std::vector<TStoredDay> stored = {
      {"ecb", "EUR", {{"USD", 1.0815}, {"PLN", 4.28}}, "2003-03-05"},
      {"nbp-b", "PLN", {{"AFA", 12000.0}}, "2003-03-05"},
  };
  const TMergedDay merged = Merged("", stored);
  EXPECT_EQ(merged.Day, "2003-03-05");
  EXPECT_DOUBLE_EQ(merged.Rates.at("AFA"), 12000.0 * 4.28);  // its own code of that day
  EXPECT_DOUBLE_EQ(merged.Rates.at("DEM"), 1.95583);
  // With no day of the primary, the latest day of another source answers.
  const TMergedDay alone = Merged("", {{"nbp-a", "PLN", {{"USD", 0.25}, {"EUR", 0.23}}, "2024-05-20"}});
  EXPECT_EQ(alone.Day, "2024-05-20");
  EXPECT_DOUBLE_EQ(alone.Rates.at("USD"), 0.25 / 0.23);
}

TEST(MergeDay, SuccessorsAndParitiesDecideOverWhatOtherSourcesCarry) {
  const std::vector<TStoredDay> stored = {
      {"ecb", "EUR", {{"USD", 1.0866}, {"GBP", 0.8557}, {"PLN", 4.2625}}, "2024-05-20"},
      // A JSON source still carrying frozen values of replaced codes, and a
      // Bermuda dollar off its parity.
      {"json", "USD", {{"USD", 1}, {"MRO", 357.0}, {"MRU", 39.65}, {"GRD", 340.0}, {"BMD", 0.994}, {"SHP", 0.7}}, "2024-05-20"},
  };
  const TMergedDay merged = Merged("2024-05-20", stored);
  EXPECT_DOUBLE_EQ(merged.Rates.at("MRO"), 39.65 * 1.0866 * 10);
  EXPECT_EQ(merged.Origins.at("MRO"), "succession");
  EXPECT_DOUBLE_EQ(merged.Rates.at("GRD"), 340.750);
  EXPECT_DOUBLE_EQ(merged.Rates.at("BMD"), 1.0866);  // at par with the primary's dollar
  EXPECT_EQ(merged.Origins.at("BMD"), "parity to USD");
  EXPECT_DOUBLE_EQ(merged.Rates.at("FKP"), 0.8557);
  EXPECT_DOUBLE_EQ(merged.Rates.at("KYD"), 1.0866 / 1.2);
  // Before the change, a source's own value of the old code stands.
  const std::vector<TStoredDay> before = {{"ecb", "EUR", {{"USD", 1.20}}, "2017-12-29"},
                                          {"json", "USD", {{"USD", 1}, {"MRO", 357.0}}, "2017-12-29"}};
  EXPECT_DOUBLE_EQ(Merged("2017-12-29", before).Rates.at("MRO"), 357.0 * 1.20);
}

// 11 to 13 May 2022: the euro rates of the 12th and 13th, the Polish
// tables A of the 11th to the 13th, table B of Wednesday the 11th, gold of
// the 13th. Table A of the 13th has the bank's EUR 4.6679 and CLP 0.005181;
// the other values are invented.
const double GramsPerOunce = 31.1034768;
const std::vector<TStoredDay> May2022 = {
    {"ecb", "EUR", {{"USD", 1.0531}, {"PLN", 4.6222}}, "2022-05-11"},
    {"ecb", "EUR", {{"USD", 1.0408}, {"PLN", 4.6495}}, "2022-05-12"},
    {"ecb", "EUR", {{"USD", 1.0385}, {"PLN", 4.6883}}, "2022-05-13"},
    {"nbp-a", "PLN", {{"EUR", 1 / 4.6302}, {"CLP", 1 / 0.005262}, {"UAH", 1 / 0.1489}}, "2022-05-11"},
    {"nbp-a", "PLN", {{"EUR", 1 / 4.6530}, {"CLP", 1 / 0.005223}, {"UAH", 1 / 0.1503}}, "2022-05-12"},
    {"nbp-a", "PLN", {{"EUR", 1 / 4.6679}, {"CLP", 1 / 0.005181}, {"UAH", 1 / 0.1508}}, "2022-05-13"},
    {"nbp-b", "PLN", {{"AFN", 1 / 0.0510}, {"KES", 1 / 0.03826}}, "2022-05-11"},
    {"nbp-gold", "PLN", {{"XAU", 1 / (268.28 * GramsPerOunce)}}, "2022-05-13"},
};

// The bank's own cross: zlotys per euro over zlotys per unit.
double BankCross(double euroMid, double mid) { return euroMid / mid; }

TEST(MergeDay, APolishValueIsCrossedWithTheEuroOfItsOwnTable) {
  const TMergedDay friday = Merged("2022-05-13", May2022);
  EXPECT_EQ(friday.Day, "2022-05-13");
  EXPECT_DOUBLE_EQ(friday.Rates.at("CLP"), BankCross(4.6679, 0.005181));  // 900.97, not 904.90 with the euro rates' zloty
  EXPECT_DOUBLE_EQ(friday.Rates.at("UAH"), BankCross(4.6679, 0.1508));
  // Gold with table A of its own date, table B with table A of its Wednesday.
  EXPECT_DOUBLE_EQ(friday.Rates.at("XAU"), BankCross(4.6679, 268.28 * GramsPerOunce));
  EXPECT_DOUBLE_EQ(friday.Rates.at("AFN"), BankCross(4.6302, 0.0510));
  EXPECT_DOUBLE_EQ(friday.Rates.at("KES"), BankCross(4.6302, 0.03826));
  // The euro rates' own currencies stand as they are.
  EXPECT_DOUBLE_EQ(friday.Rates.at("PLN"), 4.6883);
  EXPECT_EQ(friday.Crossings.at("nbp-b 2022-05-11").Through, "nbp-a 2022-05-11");
  EXPECT_EQ(friday.Crossings.at("nbp-gold 2022-05-13").Through, "nbp-a 2022-05-13");
  EXPECT_FALSE(friday.Crossings.at("nbp-a 2022-05-13").StandIn);

  // Only while that table A is not held does the euro rates' zloty of the
  // same day stand in, and the answer says so.
  std::vector<TStoredDay> withoutWednesday;
  for (const TStoredDay& day : May2022)
    if (!(day.Source == "nbp-a" && day.Date == "2022-05-11")) withoutWednesday.push_back(day);
  const TMergedDay standIn = Merged("2022-05-13", withoutWednesday);
  EXPECT_DOUBLE_EQ(standIn.Rates.at("AFN"), 4.6222 / 0.0510);
  EXPECT_EQ(standIn.Crossings.at("nbp-b 2022-05-11").Through, "ecb 2022-05-11");
  EXPECT_TRUE(standIn.Crossings.at("nbp-b 2022-05-11").StandIn);
  EXPECT_DOUBLE_EQ(standIn.Rates.at("CLP"), BankCross(4.6679, 0.005181));
}

// An answer of a day holds no value published after it: before the euro
// rates of the 13th are in, the latest answer is the 12th's, with the
// Polish tables of the 12th, though the 13th's are held.
TEST(MergeDay, AnAnswerHoldsNoValueOfALaterDay) {
  std::vector<TStoredDay> beforeFour;
  for (const TStoredDay& day : May2022)
    if (!(day.Source == "ecb" && day.Date == "2022-05-13")) beforeFour.push_back(day);
  for (const char* asked : {"", "2022-05-13", "2022-05-12"}) {
    SCOPED_TRACE(asked);
    const TMergedDay merged = Merged(asked, beforeFour);
    EXPECT_EQ(merged.Day, "2022-05-12");
    EXPECT_DOUBLE_EQ(merged.Rates.at("CLP"), BankCross(4.6530, 0.005223));
    EXPECT_DOUBLE_EQ(merged.Rates.at("UAH"), BankCross(4.6530, 0.1503));
    EXPECT_EQ(merged.Rates.count("XAU"), 0u);  // gold of the 13th alone
    EXPECT_EQ(merged.Origins.at("CLP"), "nbp-a 2022-05-12");
  }
}

TEST(FormatRate, AtLeastTenSignificantDigitsInSixteenCharactersWithADot) {
  for (double value : {1.0, 1.0849, 1.0 / 3.0, 1936.27, 1777000.0, 0.000429 / 0.935804, 1.0 / 1.0465e9,
                       123456789012.5, 9.87654321e-12, 3.5e15}) {
    SCOPED_TRACE(value);
    const std::string text = FormatRate(value);
    EXPECT_LE(text.size(), 16u) << text;
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(",")));
    EXPECT_NEAR(std::strtod(text.c_str(), nullptr) / value, 1.0, 5e-10) << text;
  }
  EXPECT_EQ(FormatRate(1.0849), "1.0849");
}

TEST(ReplyBody, DateLineThenTheHandheldsCurrenciesItHas) {
  const std::string body = ReplyBody("2003-03-05", {{"USD", 1.0849}, {"EUR", 1.0}, {"ZZZ", 5.0}, {"GBP", 0.0}});
  EXPECT_EQ(body, "DATE=5_3_2003_14_15\r\nEUR=1;\r\nUSD=1.0849;\r\n");
}

TEST(ReadRequestDate, RealCalendarDatesOnly) {
  const struct {
    const char* Text;
    const char* Iso;  // null: refused
  } cases[] = {
      {"5_3_2003_", "2003-03-05"},  {"05_03_2003_", "2003-03-05"}, {"29_2_2004_", "2004-02-29"},
      {"31_12_2107_", "2107-12-31"}, {"29_2_2003_", nullptr},      {"31_4_2003_", nullptr},
      {"0_3_2003_", nullptr},        {"5_0_2003_", nullptr},        {"5_13_2003_", nullptr},
      {"5_3_2003", nullptr},         {"5_3_2003_x", nullptr},       {"5_3__", nullptr},
      {"-5_3_2003_", nullptr},       {"", nullptr},                 {"123_3_2003_", nullptr},
  };
  for (const auto& test : cases)
    EXPECT_EQ(ReadRequestDate(test.Text), test.Iso ? std::optional<std::string>(test.Iso) : std::nullopt) << test.Text;
}

// Which day answers a date comes from the list of days held; the body of
// that day is made once and kept, whichever of its dates was asked.
TEST(RateBook, TheDatesOneDayAnswersShareItsBodyUntilAnImport) {
  auto store = RateServiceTest::OpenStore(RateServiceTest::FreshDirectory("book"));
  ASSERT_TRUE(store);
  const TRateDocument days{{{"2003-03-05", "EUR", {{"USD", 1.0849}}}, {"2003-03-07", "EUR", {{"USD", 1.0993}}}}};
  ASSERT_TRUE(store->Import("ecb", days, "", {}));
  TRateBook book(*store, {"ecb"}, TServing(), 64 * 1024);
  const auto body = [&](const std::string& date) {
    TResult<TDayBody> found = book.Body(date);
    EXPECT_TRUE(found) << found.Message();
    return found ? found.Value().Body : nullptr;
  };
  const std::shared_ptr<const std::string> friday = body("2003-03-07");
  ASSERT_TRUE(friday);
  EXPECT_EQ(friday->rfind("DATE=7_3_2003_14_15\r\n", 0), 0u) << *friday;
  for (const char* date : {"2003-03-08", "2003-03-09", "2107-01-01", ""}) EXPECT_EQ(body(date), friday) << date;
  EXPECT_EQ(body("2003-03-06")->rfind("DATE=5_3_2003_14_15\r\n", 0), 0u);
  EXPECT_EQ(body("2003-03-04"), nullptr);

  ASSERT_TRUE(store->Import("ecb", {{{"2003-03-10", "EUR", {{"USD", 1.1}}}}}, "", {}));
  EXPECT_EQ(body("2003-03-09"), friday);  // kept until the book is told
  book.Invalidate();
  EXPECT_EQ(body("2003-03-10")->rfind("DATE=10_3_2003_14_15\r\n", 0), 0u);
  EXPECT_EQ(body(""), body("2003-03-10"));
  EXPECT_NE(body("2003-03-09"), friday);  // made again: the same text, a new body
  EXPECT_EQ(*body("2003-03-09"), *friday);
}

// Told to, the book makes the bodies of the days other than the current
// one ahead, the newest first: a date asked for the first time is then
// answered from what was made, as an import the book is not told of shows.
// A day made ahead before its moment answers as the current day once its
// moment has come.
TEST(RateBook, MakesTheEarlierDaysAhead) {
  auto store = RateServiceTest::OpenStore(RateServiceTest::FreshDirectory("ahead"));
  ASSERT_TRUE(store);
  TRateBook empty(*store, {"ecb"}, TServing(), 64 * 1024);
  empty.MakeAhead();
  empty.WaitForAhead();  // nothing to make
  const TRateDocument days{{{"2003-03-05", "EUR", {{"USD", 1.0849}}},
                            {"2003-03-06", "EUR", {{"USD", 1.0902}}},
                            {"2003-03-07", "EUR", {{"USD", 1.0993}}}}};
  ASSERT_TRUE(store->Import("ecb", days, "", {}));
  TRateBook book(*store, {"ecb"}, TServing(), 64 * 1024);
  book.MakeAhead();
  book.WaitForAhead();
  ASSERT_TRUE(store->Import("ecb", {{{"2003-03-05", "EUR", {{"USD", 2.5}}}, {"2003-03-06", "EUR", {{"USD", 2.5}}}}},
                            "", {}));
  const auto usd = [](TRateBook& from, const std::string& date) {
    TResult<TDayBody> found = from.Body(date);
    if (!found || !found.Value().Body) return std::string("none");
    const std::string& body = *found.Value().Body;
    const std::size_t at = body.find("USD=");
    return body.substr(at, body.find(';', at) - at);
  };
  EXPECT_EQ(usd(book, "2003-03-05"), "USD=1.0849");
  EXPECT_EQ(usd(book, "2003-03-06"), "USD=1.0902");
  TRateBook fresh(*store, {"ecb"}, TServing(), 64 * 1024);
  EXPECT_EQ(usd(fresh, "2003-03-05"), "USD=2.5");
  // Told of the import, it makes them again.
  book.Invalidate();
  book.WaitForAhead();
  EXPECT_EQ(usd(book, "2003-03-06"), "USD=2.5");

  ASSERT_TRUE(store->Import("ecb", {{{"2003-03-10", "EUR", {{"USD", 3.5}}}}}, "", {}));
  RateServiceTest::TManualClock clock(RateServiceTest::CetMoment("2003-03-10", "12:00"));
  TRateBook timed(*store, {"ecb"}, TServing{DefaultSchedule(), &clock, true}, 64 * 1024);
  timed.MakeAhead();
  timed.WaitForAhead();
  EXPECT_EQ(usd(timed, ""), "USD=1.0993");
  EXPECT_EQ(usd(timed, "2003-03-10"), "USD=1.0993");
  clock.Set(RateServiceTest::CetMoment("2003-03-10", "17:00"));
  EXPECT_EQ(usd(timed, ""), "USD=3.5");
  EXPECT_EQ(usd(timed, "2003-03-10"), "USD=3.5");
  EXPECT_EQ(usd(timed, "2003-03-07"), "USD=1.0993");
}
