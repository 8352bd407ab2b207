#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "service/RateBook.h"
#include "support/StoreFixture.h"

using namespace RateService;

TEST(MergeDay, TakesEachCurrencyFromTheFirstSourceAndRebasesOthersThroughTheirEuroRate) {
  const std::vector<TStoredDay> stored = {
      // Listed in the opposite order of the sources' rank.
      {"json", "USD", {{"EUR", 0.8}, {"GBP", 0.5}, {"XAU", 0.002}, {"USD", 1.0}}},
      {"ecb", "EUR", {{"USD", 1.2}, {"GBP", 0.7}}},
  };
  const TEuroRates merged = MergeDay("2003-03-05", stored, {"ecb", "json"});
  EXPECT_DOUBLE_EQ(merged.at("EUR"), 1.0);
  EXPECT_DOUBLE_EQ(merged.at("USD"), 1.2);       // the euro rates win
  EXPECT_DOUBLE_EQ(merged.at("GBP"), 0.7);
  EXPECT_DOUBLE_EQ(merged.at("XAU"), 0.002 / 0.8);  // per dollar, rebased to the euro
  EXPECT_EQ(merged.count("JPY"), 0u);
}

TEST(MergeDay, SkipsASourceWithoutAWayToTheEuro) {
  const std::vector<TStoredDay> stored = {{"json", "USD", {{"XAU", 0.002}, {"GBP", 0.5}}}};
  const TEuroRates merged = MergeDay("2003-03-05", stored, {"ecb", "json"});
  EXPECT_EQ(merged.count("XAU"), 0u);
  EXPECT_EQ(merged.count("USD"), 0u);
}

TEST(MergeDay, ServesAReplacedCurrencyFromItsSuccessorAfterTheChangeOnly) {
  const std::vector<TStoredDay> euroOnly = {{"ecb", "EUR", {{"USD", 1.1}, {"GBP", 0.7}}}};
  EXPECT_DOUBLE_EQ(MergeDay("2003-03-05", euroOnly, {"ecb"}).at("DEM"), 1.95583);
  EXPECT_EQ(MergeDay("1998-12-30", euroOnly, {"ecb"}).count("DEM"), 0u);
  // A source's own value of the old code wins.
  const std::vector<TStoredDay> withOwn = {{"ecb", "EUR", {{"USD", 1.1}, {"DEM", 2.5}}}};
  EXPECT_DOUBLE_EQ(MergeDay("2003-03-05", withOwn, {"ecb"}).at("DEM"), 2.5);
}

TEST(FormatRate, AtLeastTenSignificantDigitsInSixteenCharactersWithADot) {
  for (double value : {1.0, 1.0849, 1.0 / 3.0, 1936.27, 1777000.0, 0.000429 / 0.935804, 1.0 / 1.0465e9,
                       123456789012.5, 9.87654321e-12, 3.5e15}) {
    SCOPED_TRACE(value);
    const std::string text = FormatRate(value);
    EXPECT_LE(text.size(), 16u) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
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
  TRateBook book(*store, {"ecb"}, 64 * 1024);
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
