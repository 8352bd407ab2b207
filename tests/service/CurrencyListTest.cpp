#include <gtest/gtest.h>

#include "conduit/HandheldData.h"
#include "service/CurrencyList.h"

// The service keeps its own copy of the handheld's list, so that it need
// not link the conduit; both must stay the same.
TEST(CurrencyList, SameAsTheConduits) {
  ASSERT_EQ(RateService::HandheldCurrencyCount, CurrencyCount);
  for (int i = 0; i < CurrencyCount; ++i)
    EXPECT_STREQ(RateService::HandheldCurrencies[i], CurrencyCodes[i]) << "at " << i;
}
