// What the tests of the sources' formats ask of a document once read.
#ifndef TARVOPALM_TEST_PARSEDDOCUMENT_H
#define TARVOPALM_TEST_PARSEDDOCUMENT_H

#include <gtest/gtest.h>

#include <string>

#include "service/sources/RateDocument.h"
#include "service/sources/RateSources.h"
#include "service/sources/Validate.h"

namespace RateServiceTest {

// The document of a read that must succeed.
inline RateService::TRateDocument DocumentOf(const TResult<RateService::TRateDocument>& parsed) {
  EXPECT_TRUE(parsed) << parsed.Message();
  return parsed ? parsed.Value() : RateService::TRateDocument();
}

// "" for a document fit to import whole, each of its days fit to store for
// source as its first day; else why not.
inline std::string Fault(const RateService::TRateDocument& document, const RateService::TRateSource& source) {
  if (const TResult<void> valid = RateService::ValidateDocument(document); !valid) return valid.Message();
  for (const RateService::TDayRates& day : document.Days)
    if (const TResult<void> fit = RateService::CheckDay(source, day, {}); !fit) return day.Date + ": " + fit.Message();
  return "";
}

}  // namespace RateServiceTest

#endif
