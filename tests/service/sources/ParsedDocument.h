// What the tests of the sources' formats ask of a document once read.
#ifndef TARVOPALM_TEST_PARSEDDOCUMENT_H
#define TARVOPALM_TEST_PARSEDDOCUMENT_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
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

// Why a read, or the validation of what it read for source, refuses it;
// "" when neither does.
inline std::string Refusal(const TResult<RateService::TRateDocument>& parsed, const RateService::TRateSource& source) {
  return parsed ? Fault(parsed.Value(), source) : parsed.Message();
}

// A document that must not reach the store: the parser or the validation
// refuses it, with a line that says why.
struct TBadDocument {
  const char* Name;
  std::string Body;
  const char* Reason;  // a part of the error line
};

// Each case refused by refusal (the reason a body is refused; "" when it
// is not) with a reason of one line that holds the case's.
template <typename TCases, typename TRefusal>
void ExpectRefused(const TCases& cases, TRefusal refusal) {
  for (const TBadDocument& bad : cases) {
    const std::string reason = refusal(bad.Body);
    EXPECT_THAT(reason, ::testing::HasSubstr(bad.Reason)) << bad.Name;
    EXPECT_THAT(reason, ::testing::Not(::testing::HasSubstr("\n"))) << bad.Name;
  }
}

// A decimal comma locale for the test's duration, where one exists.
class TCommaLocale {
 public:
  TCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) {
        m_active = true;
        break;
      }
  }
  ~TCommaLocale() { std::setlocale(LC_ALL, "C"); }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  bool Active() const { return m_active; }

 private:
  bool m_active = false;
};

}  // namespace RateServiceTest

#endif
