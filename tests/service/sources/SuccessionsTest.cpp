// Replaced currencies, served from their successors by the change's factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "service/sources/Calendar.h"
#include "service/sources/Successions.h"

using namespace RateService;

namespace {

struct TCase {
  const char* Code;
  const char* Date;
  const char* Base;
  std::map<std::string, double> Given;
  std::optional<double> Expected;  // nothing: not added
};

TEST(Successions, ReplacedCurrencyFollowsItsSuccessorFromTheDayOfTheChange) {
  const TCase cases[] = {
      // The euro's legacy currencies, from rates in euro (the base itself at 1).
      {"DEM", "2024-05-21", "EUR", {{"USD", 1.0857}}, 1.95583},
      {"ITL", "1999-01-04", "EUR", {{"USD", 1.1789}}, 1936.27},
      {"ADF", "2003-03-07", "EUR", {{"USD", 1.1031}}, 6.55957},
      {"ADP", "2003-03-07", "EUR", {{"USD", 1.1031}}, 166.386},
      {"GRD", "2000-12-29", "EUR", {{"USD", 0.9305}}, std::nullopt},
      {"GRD", "2001-01-02", "EUR", {{"USD", 0.9467}}, 340.750},
      {"HRK", "2022-12-30", "EUR", {{"USD", 1.0666}}, std::nullopt},
      {"HRK", "2023-01-02", "EUR", {{"USD", 1.0683}}, 7.53450},
      // ... and from rates in dollars, through the euro's own rate.
      {"FRF", "2024-05-21", "USD", {{"EUR", 0.921065}}, 6.55957 * 0.921065},
      {"LTL", "2014-12-31", "USD", {{"EUR", 0.8237}}, std::nullopt},
      {"LTL", "2015-01-02", "USD", {{"EUR", 0.8317}}, 3.45280 * 0.8317},
      // Redenominations.
      {"TRL", "2004-12-31", "EUR", {{"TRY", 1.8272}}, std::nullopt},
      {"TRL", "2005-01-03", "EUR", {{"TRY", 1.8272}}, 1827200},
      {"ROL", "2005-07-01", "EUR", {{"RON", 3.5919}}, 35919},
      {"GHC", "2007-06-29", "USD", {{"GHS", 0.9268}}, std::nullopt},
      {"GHC", "2007-07-02", "USD", {{"GHS", 0.9268}}, 9268},
      {"ZMK", "2024-05-21", "USD", {{"ZMW", 25.43}}, 25430},
      {"MRO", "2024-05-21", "USD", {{"MRU", 39.65}}, 396.5},
      // Dollarised: from the dollar, whether it is the base or not.
      {"ECS", "2000-09-08", "USD", {{"EUR", 1.1}}, std::nullopt},
      {"ECS", "2000-09-11", "USD", {{"EUR", 1.1}}, 25000},
      {"ECS", "2024-05-21", "EUR", {{"USD", 1.0857}}, 25000 * 1.0857},
      // A chain: the new kwanza through the readjusted kwanza to today's.
      {"AON", "2024-05-21", "USD", {{"AOA", 847.5}}, 847.5 * 1e9},
      {"AON", "1999-11-30", "USD", {{"AOA", 847.5}}, std::nullopt},
      // After the change the successor decides, over a value a source still
      // carries for the old code; before it, and without a successor, the
      // source's own value stands.
      {"TRL", "2005-01-03", "EUR", {{"TRY", 1.8272}, {"TRL", 1827000}}, 1827200},
      {"DEM", "2003-03-07", "EUR", {{"DEM", 1.9558}}, 1.95583},
      {"MRO", "2017-12-29", "USD", {{"MRU", 35.6}, {"MRO", 356.0}}, 356.0},
      {"MRO", "2024-05-21", "USD", {{"MRO", 357.0}}, 357.0},
      // The bolivar: three reconversions, the last under the code VES.
      {"VEB", "2007-12-31", "USD", {{"VEF", 2.15}}, std::nullopt},
      {"VEB", "2010-06-30", "USD", {{"VEF", 4.30}}, 4300},
      {"VEB", "2019-06-28", "USD", {{"VES", 6000.0}}, 6000.0 * 1e8},
      {"VEB", "2021-09-30", "USD", {{"VES", 4.1e6}}, 4.1e6 * 1e8},
      {"VEB", "2024-05-21", "USD", {{"VES", 36.5}}, 36.5 * 1e14},
      // The Yugoslav dinar, the Serbian dinar at par under two codes.
      {"YUM", "2003-03-05", "EUR", {{"YUM", 61.2}}, 61.2},
      {"YUM", "2005-06-30", "EUR", {{"CSD", 85.1}}, 85.1},
      {"YUM", "2024-05-21", "EUR", {{"RSD", 117.1}, {"YUM", 60.0}}, 117.1},
      // No successor, nothing added.
      {"ZMK", "2024-05-21", "USD", {{"EUR", 0.92}}, std::nullopt},
      {"MZM", "2024-05-21", "USD", {}, std::nullopt},
  };
  for (const TCase& c : cases) {
    std::map<std::string, double> rates = c.Given;
    AddReplacedCurrencies(c.Date, c.Base, rates);
    const std::string what = std::string(c.Code) + " on " + c.Date + " in " + c.Base;
    if (!c.Expected) {
      EXPECT_EQ(rates.count(c.Code), c.Given.count(c.Code)) << what;
      continue;
    }
    ASSERT_EQ(rates.count(c.Code), 1u) << what;
    EXPECT_NEAR(rates.at(c.Code), *c.Expected, std::fabs(*c.Expected) * 1e-12) << what;
    for (const auto& [code, value] : c.Given) {
      if (code == c.Code) continue;
      EXPECT_EQ(rates.at(code), value) << what << ": " << code << " changed";
    }
  }
}

TEST(Successions, WithoutABaseOnlyPresentSuccessorsCount) {
  std::map<std::string, double> rates = {{"EUR", 0.921065}, {"TRY", 32.2218}};
  AddReplacedCurrencies("2024-05-21", rates);
  EXPECT_DOUBLE_EQ(rates.at("DEM"), 1.95583 * 0.921065);
  EXPECT_DOUBLE_EQ(rates.at("TRL"), 32.2218e6);
  EXPECT_EQ(rates.count("ECS"), 0u);  // the dollar is not in the map
}

TEST(Successions, TableIsWellFormed) {
  std::set<std::string> codes;
  for (const TSuccession& link : Successions()) {
    EXPECT_TRUE(DayNumber(link.Since)) << link.Code;
    EXPECT_GT(link.UnitsPerSuccessor, 0) << link.Code;
    EXPECT_NE(link.Code, link.Successor);
    EXPECT_TRUE(codes.insert(link.Code).second) << link.Code << " listed twice";
  }
  // Every chain ends, and each link comes no earlier than the one before it.
  for (const TSuccession& start : Successions()) {
    std::string code = start.Code, since = start.Since;
    for (int hops = 0;; ++hops) {
      ASSERT_LT(hops, 8) << start.Code << " is part of a cycle";
      const auto next = std::find_if(Successions().begin(), Successions().end(),
                                     [&](const TSuccession& link) { return link.Code == code; });
      if (next == Successions().end()) break;
      EXPECT_LE(since, next->Since) << start.Code;
      code = next->Successor;
      since = next->Since;
    }
  }
}

TEST(Successions, AMoveByTheFactorOfAChangeIsTheChangesAlone) {
  const struct {
    const char* Code;
    const char* After;
    const char* Until;
    bool Redenominated;
  } cases[] = {
      {"VES", "2021-09-29", "2021-10-06", true},   // under the same code
      {"VES", "2021-10-01", "2021-10-06", false},  // the day after it
      {"MRO", "2017-12-27", "2018-01-03", true},   // a source that kept the old code
      {"MRU", "2017-12-27", "2018-01-03", false},
      {"USD", "1999-01-01", "2024-05-21", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RedenominatedBetween(c.Code, c.After, c.Until), c.Redenominated) << c.Code << " " << c.After;
}

}  // namespace
