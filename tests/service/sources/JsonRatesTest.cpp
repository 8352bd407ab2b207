// The common JSON "base + rates" format, and the documents of it that are
// refused before import, each with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ParsedDocument.h"
#include "SourceFixtures.h"
#include "service/sources/JsonRates.h"
#include "service/sources/RateSources.h"

using namespace RateService;
using RateServiceTest::DocumentOf;
using RateServiceTest::FixturePath;
using RateServiceTest::ReadText;
using RateServiceTest::TBadDocument;
using RateServiceTest::TCommaLocale;

namespace {

// Builds an object from raw JSON pieces: head is one or more members without braces, and usd is
// the text of a value, so that null or a quoted number fits too. An empty head would leave a comma
// at the start. USD comes last, after four good rates.
std::string Json(const std::string& head, const std::string& usd) {
  return "{" + head + R"(, "rates": {"EUR": 0.92, "GBP": 0.79, "JPY": 156.2, "CHF": 0.91, "USD": )" + usd + "}}";
}
// The head of a good document; a case that needs a missing base or date writes its own.
const std::string JsonHead = R"("base": "USD", "date": "2024-05-21")";

// Why the parser or the validation refuses body; "" when neither does.
std::string Refusal(const std::string& body) {
  return RateServiceTest::Refusal(ParseJsonRates(body), *SourceNamed("json"));
}

TEST(JsonRates, LatestTakesItsDayFromTheTimestampAndCarriesTheMetals) {
  const TRateDocument document = DocumentOf(ParseJsonRates(ReadText(FixturePath("json-latest.json"))));
  ASSERT_EQ(document.Days.size(), 1u);
  const TDayRates& day = document.Days[0];
  EXPECT_EQ(day.Date, "2024-05-21");
  EXPECT_EQ(day.Base, "USD");
  for (const char* metal : {"XAU", "XAG", "XPT", "XPD"}) EXPECT_EQ(day.Rates.count(metal), 1u) << metal;
  // Rates are units for one of the base, so metals are small: 0.00041079 ounces for a dollar is
  // about 2434 dollars an ounce.
  EXPECT_DOUBLE_EQ(day.Rates.at("XAU"), 0.00041079);
  EXPECT_DOUBLE_EQ(day.Rates.at("BBD"), 2);  // an integer in the text
  EXPECT_EQ(RateServiceTest::Fault(document, *SourceNamed("json")), "");
}

TEST(JsonRates, HistoricalDateWinsOverItsTimestamp) {
  // The reply's timestamp is 2003-03-08 00:00 UTC; the day it names is the 7th.
  const TRateDocument& document =
      DocumentOf(ParseJsonRates(ReadText(FixturePath("json-historical-2003-03-07.json"))));
  ASSERT_EQ(document.Days.size(), 1u);
  EXPECT_EQ(document.Days[0].Date, "2003-03-07");
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("TRL"), 1654000);
  EXPECT_EQ(RateServiceTest::Fault(document, *SourceNamed("json")), "");
}

namespace {

// The process's time zone: UTC+14, or (nothing) the system's again.
#ifdef _WIN32
const char* const FarEast = "KIR-14";
// An empty value makes _putenv_s remove the variable. In the zone text above the sign counts
// westwards from UTC, so -14 means 14 hours ahead.
void SetZone(const char* zone) {
  _putenv_s("TZ", zone ? zone : "");
  _tzset();
}
#else
// Fourteen hours ahead of UTC, so from 10:00 UTC on the local date is already the next day, and a
// conversion through local time would show.
const char* const FarEast = "Pacific/Kiritimati";
void SetZone(const char* zone) {
  if (zone)
    setenv("TZ", zone, 1);
  else
    unsetenv("TZ");
  // The C library keeps the zone it has worked out; tzset makes it read the changed variable.
  tzset();
}
#endif

}  // namespace

TEST(JsonRates, TimestampIsAUtcDayWhateverTheLocalZone) {
  const char* zone = std::getenv("TZ");
  // Copies the text, because changing the environment may invalidate what getenv returned.
  // Afterwards zone serves only to tell "was set" from "was not set".
  const std::string saved = zone ? zone : "";
  SetZone(FarEast);
  // The first three are the first second of a UTC day, its last second and the one after.
  // 1716335999 is 23:59:59 on the 21st in UTC but 13:59:59 on the 22nd in the zone set above, so
  // reading it as local time gives the wrong day. The others are a leap day's first second and the
  // last second before 2003-03-08.
  const struct {
    long long Timestamp;
    const char* Date;
  } cases[] = {{1716249600, "2024-05-21"}, {1716335999, "2024-05-21"}, {1716336000, "2024-05-22"},
               {951782400, "2000-02-29"}, {1047081599, "2003-03-07"}};
  for (const auto& c : cases) {
    const std::string body = R"({"base":"USD","timestamp":)" + std::to_string(c.Timestamp) + R"(,"rates":{"EUR":0.9}})";
    const TResult<TRateDocument> parsed = ParseJsonRates(body);
    ASSERT_TRUE(parsed) << parsed.Message();
    EXPECT_EQ(parsed.Value().Days[0].Date, c.Date) << c.Timestamp;
  }
  SetZone(zone ? saved.c_str() : nullptr);
}

TEST(JsonRates, BadOnesAreRefusedWithTheReason) {
  const std::string latest = ReadText(FixturePath("json-latest.json"));
  // Rows that spoil only USD or the head use Json; those that need another set of rates are
  // written out in full. USD is also the base there, so it must be 1 for the head's fault to be
  // the one reported, and 0.5 is itself a fault. The failure reply has no base, date or rates
  // either, yet the source's own text must be the reason given.
  const TBadDocument cases[] = {
      {"json truncated", latest.substr(0, latest.size() / 2), "not well-formed JSON"},
      {"json not an object", "[1, 2, 3]", "not an object"},
      {"json rate as text", Json(JsonHead, "\"1.0\""), "the rate of 'USD' is not a number"},
      {"json rate null", Json(JsonHead, "null"), "the rate of 'USD' is not a number"},
      {"json negative", R"({"base": "USD", "date": "2024-05-21", "rates": {"USD": 1, "EUR": 0.92, "GBP": -0.79}})",
       "the rate of GBP is not positive: -0.79"},
      {"json base off its par", Json(JsonHead, "0.5"), "its base USD is at 0.5, not 1"},
      {"json no euro and no base", R"({"base": "USD", "date": "2024-05-21", "rates": {"GBP": 0.79, "JPY": 156.2}})",
       "it holds neither its base USD nor the euro"},
      {"json a tiny euro", R"({"base": "USD", "date": "2024-05-21", "rates": {"EUR": 1e-310, "GBP": 0.79}})",
       "the rate of EUR is out of bounds"},
      {"json no base", Json(R"("date": "2024-05-21")", "1"), "no base currency"},
      {"json no day", Json(R"("base": "USD")", "1"), "neither a date nor a timestamp"},
      {"json no rates", R"({"base": "USD", "date": "2024-05-21"})", "no rates object"},
      {"json failure reply", R"({"success": false, "error": {"code": 101, "info": "invalid access key"}})",
       "the source reports a failure: 'invalid access key'"},
  };
  RateServiceTest::ExpectRefused(cases, Refusal);
}

TEST(JsonRates, AKeyThatIsNoCurrencyCodeIsLeftOutWithANoteAndTheRestRead) {
  const TResult<TRateDocument> json = ParseJsonRates(
      R"({"base": "USD", "date": "2024-05-21", "rates": {"USD": 1, "EUR": 0.92, "VEF_BLKMKT": 2.5e6, "DOGE": 6.1, "gbp": 0.79}})");
  ASSERT_TRUE(json) << json.Message();
  // Five keys go in and two rates come out. "gbp" is not taken as GBP, and it does not cause a
  // refusal either.
  EXPECT_EQ(json.Value().Days[0].Rates, (std::map<std::string, double>{{"USD", 1}, {"EUR", 0.92}}));
  // The notes are in the byte order of the keys and not in the document's order, where VEF_BLKMKT
  // stands before DOGE; upper case sorts before lower, which puts gbp last.
  EXPECT_EQ(json.Value().Days[0].Skipped,
            (std::vector<std::string>{"key 'DOGE' skipped: not a currency code",
                                      "key 'VEF_BLKMKT' skipped: not a currency code",
                                      "key 'gbp' skipped: not a currency code"}));
}

TEST(JsonRates, NumbersReadTheSameInADecimalCommaLocale) {
  TCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no de_DE locale on this machine";
  const TRateDocument json = DocumentOf(ParseJsonRates(ReadText(FixturePath("json-latest.json"))));
  ASSERT_EQ(json.Days.size(), 1u);
  // The rate has a decimal point in the text; reading by the locale would stop there and give 0.
  EXPECT_DOUBLE_EQ(json.Days[0].Rates.at("EUR"), 0.921065);
}

}  // namespace
