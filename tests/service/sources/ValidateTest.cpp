// The checks of a day for its source: against the source's day before it,
// and what a refused day lets through the next day.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conduit/Currencies.h"
#include "service/sources/RateSources.h"
#include "service/sources/Validate.h"

using namespace RateService;
using ::testing::HasSubstr;

namespace {

// A euro rates' day of the handheld's first count currencies that the
// source carries, each at 1 but those given.
TDayRates EcbDay(const std::string& date, std::size_t count, std::map<std::string, double> rates = {}) {
  const char* const codes[] = {"USD", "JPY", "GBP", "CHF", "SEK", "NOK", "DKK", "CAD", "AUD", "NZD",
                               "HKD", "SGD", "ZAR", "KRW", "MXN", "INR", "CNY", "PLN", "HUF", "CZK"};
  for (std::size_t i = 0; i < count && i < std::size(codes); ++i) rates.emplace(codes[i], 1.0);
  return {date, "EUR", rates};
}

// "" when fit, else why not.
std::string Check(const char* source, const TDayRates& day, const TDayRates* stored = nullptr,
                  const TDayRates* refused = nullptr) {
  TDayBefore before;
  before.Stored = stored;
  before.Refused = refused;
  return CheckDay(*SourceNamed(source), day, before).Message();
}

TEST(CheckDay, AgainstTheDayBefore) {
  const TDayRates friday = EcbDay("2024-05-17", 20, {{"USD", 1.08}});
  const struct {
    const char* Name;
    TDayRates Day;
    const char* Reason;  // "": fit
  } cases[] = {
      {"the same currencies", EcbDay("2024-05-20", 20, {{"USD", 1.09}}), ""},
      {"half of them", EcbDay("2024-05-20", 10, {{"USD", 1.09}}), ""},
      {"fewer than half", EcbDay("2024-05-20", 9, {{"USD", 1.09}}),
       "it carries 9 of the handheld's currencies, fewer than half of the 20 of 2024-05-17"},
      {"a move of less than tenfold", EcbDay("2024-05-20", 20, {{"USD", 10.7}}), ""},
      {"a tenfold move", EcbDay("2024-05-20", 20, {{"USD", 10.8}}), "USD moved from 1.08 on 2024-05-17 to 10.8"},
      {"a fall to a tenth", EcbDay("2024-05-20", 20, {{"USD", 0.1}}), "USD moved from 1.08"},
  };
  for (const auto& c : cases) {
    const std::string reason = Check("ecb", c.Day, &friday);
    if (!*c.Reason) EXPECT_EQ(reason, "") << c.Name;
    else EXPECT_THAT(reason, HasSubstr(c.Reason)) << c.Name;
  }
}

TEST(CheckDay, AListedRedenominationMayMoveByItsFactor) {
  const TDayRates before = {"2021-09-29", "PLN", {{"USD", 0.26}, {"EUR", 0.22}, {"VES", 1.0e6}, {"KES", 28.0},
                                                  {"AFN", 19.0}}};
  const TDayRates after = {"2021-10-06", "PLN", {{"USD", 0.26}, {"EUR", 0.22}, {"VES", 1.0}, {"KES", 28.0},
                                                 {"AFN", 19.0}}};
  EXPECT_EQ(Check("nbp-b", after, &before), "");
  // The same move a week later is no redenomination.
  TDayRates later = before;
  later.Date = "2021-10-13";
  TDayRates afterLater = after;
  afterLater.Date = "2021-10-20";
  EXPECT_THAT(Check("nbp-b", afterLater, &later), HasSubstr("VES moved"));
  // Over years a currency moves that far, and a day a month and more away
  // is no measure.
  const TDayRates longBefore = EcbDay("2008-01-02", 20, {{"USD", 1.47}});
  EXPECT_EQ(Check("ecb", EcbDay("2024-06-14", 9, {{"USD", 14.7}}), &longBefore), "");
}

TEST(CheckDay, TheDayAfterARefusedOneBearsItsMoveOut) {
  const TDayRates stored = EcbDay("2024-05-16", 20, {{"USD", 1.08}});
  const TDayRates refused = EcbDay("2024-05-17", 20, {{"USD", 108.0}});
  ASSERT_NE(Check("ecb", refused, &stored), "");
  // The same level again: the source's own move, taken.
  EXPECT_EQ(Check("ecb", EcbDay("2024-05-20", 20, {{"USD", 107.5}}), &stored, &refused), "");
  // Back to the level before the refused day: a slip of one day, taken too.
  EXPECT_EQ(Check("ecb", EcbDay("2024-05-20", 20, {{"USD", 1.09}}), &stored, &refused), "");
  // Neither: refused, against the stored day.
  EXPECT_THAT(Check("ecb", EcbDay("2024-05-20", 20, {{"USD", 11000.0}}), &stored, &refused),
              HasSubstr("moved from 1.08 on 2024-05-16"));
}

TEST(CheckDay, EachSourceItsBaseAndItsFewest) {
  // A source of gold alone carries one currency.
  EXPECT_EQ(Check("nbp-gold", {"2024-05-21", "PLN", {{"XAU", 1.05e-4}}}), "");
  EXPECT_THAT(Check("ecb", {"2024-05-21", "EUR", {{"USD", 1.08}}}), HasSubstr("only 1 of the handheld's currencies"));
  EXPECT_THAT(Check("nbp-a", {"2024-05-21", "EUR", {{"USD", 1.08}}}), HasSubstr("its base is EUR, not PLN"));
  // A JSON source of metals: its base at 1, or the euro.
  EXPECT_EQ(Check("json", {"2024-05-21", "USD", {{"USD", 1}, {"XAG", 0.034}}}), "");
  EXPECT_EQ(Check("json", {"2024-05-21", "USD", {{"EUR", 0.92}, {"XAG", 0.034}}}), "");
  EXPECT_EQ(Check("json", {"2024-05-21", "EUR", {{"XAG", 0.031}}}), "");
  EXPECT_THAT(Check("json", {"2024-05-21", "USD", {{"XAG", 0.034}}}), HasSubstr("neither its base USD nor the euro"));
}

TEST(CheckDay, TheSuccessorsOfTheHandheldsCurrenciesCount) {
  EXPECT_TRUE(ServesTheHandheld("USD"));
  EXPECT_TRUE(ServesTheHandheld("AFN"));  // AFA's
  EXPECT_TRUE(ServesTheHandheld("RSD"));  // YUM's
  EXPECT_FALSE(ServesTheHandheld("XDR"));
  EXPECT_FALSE(ServesTheHandheld("AAA"));
}

}  // namespace
