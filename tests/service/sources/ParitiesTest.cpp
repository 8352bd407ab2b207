// The currencies fixed to another: a table that holds together.
#include <gtest/gtest.h>

#include <set>

#include "conduit/Currencies.h"
#include "service/sources/Calendar.h"
#include "service/sources/Parities.h"
#include "service/sources/Successions.h"

using namespace RateService;

namespace {

TEST(Parities, TableIsWellFormed) {
  const std::set<std::string> handheld(std::begin(CurrencyCodes), std::end(CurrencyCodes));
  // Both sets are filled before the checks start, since an anchor has to be compared with every
  // code of the two tables, also with those further down.
  std::set<std::string> replaced, fixed;
  for (const TSuccession& link : Successions()) replaced.insert(link.Code);
  for (const TParity& parity : Parities()) fixed.insert(parity.Code);
  for (const TParity& parity : Parities()) {
    SCOPED_TRACE(parity.Code);
    EXPECT_TRUE(handheld.count(parity.Code)) << "not one of the handheld's currencies";
    EXPECT_TRUE(DayNumber(parity.Since));
    // An empty Until is a parity with no end. Dates written year first sort as text in calendar
    // order, so the plain comparison holds, and a parity of a single day is allowed.
    EXPECT_TRUE(parity.Until.empty() || (DayNumber(parity.Until) && parity.Since <= parity.Until));
    EXPECT_GT(parity.UnitsPerAnchor, 0);
    // An anchor is served on its own, never through a parity or a change.
    EXPECT_FALSE(fixed.count(parity.Anchor)) << parity.Anchor;
    EXPECT_FALSE(replaced.count(parity.Anchor)) << parity.Anchor;
    EXPECT_FALSE(replaced.count(parity.Code)) << "also in the successions";
  }
}

TEST(Parities, HoldFromTheirDayOn) {
  // A null pointer means no parity on that day, so this has to hold before the lines below read
  // through it.
  ASSERT_NE(ParityOn("KYD", "2024-05-21"), nullptr);
  EXPECT_EQ(ParityOn("KYD", "2024-05-21")->Anchor, "USD");
  // UnitsPerAnchor counts the fixed currency for one of its anchor: about 0.8333 KYD to the
  // dollar, which makes one KYD 1.2 dollars.
  EXPECT_DOUBLE_EQ(1 / ParityOn("KYD", "2024-05-21")->UnitsPerAnchor, 1.2);
  // The franc is fixed as 1000 for 8.38 euro, so about 119.33 to the euro.
  EXPECT_DOUBLE_EQ(ParityOn("XPF", "1999-01-04")->UnitsPerAnchor * 8.38, 1000);
  EXPECT_DOUBLE_EQ(ParityOn("BTN", "2003-03-05")->UnitsPerAnchor, 1);
  EXPECT_EQ(ParityOn("XOF", "1998-12-31"), nullptr);  // the franc's, not yet the euro's
  EXPECT_EQ(ParityOn("USD", "2024-05-21"), nullptr);
}

}  // namespace
