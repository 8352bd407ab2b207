// The two published formats and the checks a document passes before import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "ParsedDocument.h"
#include "UpstreamServer.h"
#include "service/sources/Calendar.h"
#include "service/sources/EcbXml.h"
#include "service/sources/JsonRates.h"
#include "service/sources/RateSources.h"
#include "service/sources/Validate.h"

using namespace RateService;
using RateServiceTest::DocumentOf;
using RateServiceTest::FixturePath;
using RateServiceTest::ReadText;

namespace {

// "" for a document of the euro rates fit to import, else why not.
std::string Fault(const TRateDocument& document) { return RateServiceTest::Fault(document, PrimarySource()); }

// A decimal comma locale for the test's duration, where one exists.
class TCommaLocale {
 public:
  // setlocale returns null and changes nothing for a name the machine lacks, so the spellings are
  // tried in turn up to the first that is taken. When none is, m_active stays false and the locale
  // is as before.
  TCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) {
        m_active = true;
        break;
      }
  }
  // The locale belongs to the whole process, so it has to go back to "C", the one a program starts
  // in, before another test runs. The destructor does so also when an assertion or a skip leaves
  // the test early.
  ~TCommaLocale() { std::setlocale(LC_ALL, "C"); }
  // A test has to ask this first: without the locale its checks would pass and prove nothing about
  // commas.
  bool Active() const { return m_active; }

 private:
  bool m_active = false;
};

TEST(EcbXml, DailyFileIsOneDayInEuro) {
  const TRateDocument document = DocumentOf(ParseEcbXml(ReadText(FixturePath("ecb-daily.xml"))));
  ASSERT_EQ(document.Days.size(), 1u);
  const TDayRates& day = document.Days[0];
  EXPECT_EQ(day.Date, "2024-05-21");
  EXPECT_EQ(day.Base, "EUR");
  EXPECT_EQ(day.Rates.size(), 30u);
  // The file already quotes units for one euro, so the numbers are expected just as written, with
  // nothing turned over.
  EXPECT_DOUBLE_EQ(day.Rates.at("USD"), 1.0857);
  EXPECT_DOUBLE_EQ(day.Rates.at("IDR"), 17344.78);
  EXPECT_EQ(Fault(document), "");
}

TEST(EcbXml, HistoryFileComesOutAscendingWithEachCurrencyInItsOwnYears) {
  const TRateDocument document = DocumentOf(ParseEcbXml(ReadText(FixturePath("ecb-hist.xml"))));
  std::vector<std::string> dates;
  for (const TDayRates& day : document.Days) dates.push_back(day.Date);
  // The list is compared in order, so a day out of place fails here as much as a missing one.
  EXPECT_EQ(dates, (std::vector<std::string>{"2003-03-06", "2003-03-07", "2003-03-10", "2003-04-17", "2003-04-22",
                                             "2004-12-30", "2005-01-03", "2024-05-17", "2024-05-20"}));
  // Guards the fixed positions below: in the list above, Days[5] is 2004-12-30 and Days[6] is
  // 2005-01-03, the two sides of the change of lira.
  ASSERT_EQ(document.Days.size(), 9u);
  const TDayRates& lastLira = document.Days[5];
  const TDayRates& firstNewLira = document.Days[6];
  // A million old lira became one new one, so 1836200 and 1.8272 are neighbouring values of the
  // same money. The parser has to keep each code to its own days and not derive one from the
  // other; that is why the counts of the absent code are checked too.
  EXPECT_DOUBLE_EQ(lastLira.Rates.at("TRL"), 1836200);
  EXPECT_EQ(lastLira.Rates.count("TRY"), 0u);
  EXPECT_DOUBLE_EQ(firstNewLira.Rates.at("TRY"), 1.8272);
  EXPECT_EQ(firstNewLira.Rates.count("TRL"), 0u);
  EXPECT_EQ(Fault(document), "");
}

TEST(EcbXml, AnyWellFormedShapeReadsTheSame) {
  const std::string history = ReadText(FixturePath("ecb-hist.xml"));
  const TRateDocument plain = DocumentOf(ParseEcbXml(history));
  // The comment goes in right behind the first closing tag, 7 being the length of "</Cube>". It
  // holds tags of its own, so a reader that merely searched the text for them would find a day in
  // 1990 that does not exist.
  std::string shaped = history;
  // A comment between two days, and the rates of a day in a CDATA-free but
  // differently spaced form.
  shaped.insert(shaped.find("</Cube>") + 7, "<!-- </Cube> <Cube time='1990-01-01'> -->");
  // 14 is the length of "<Cube currency", so exactly that text gives way to the same tag broken
  // over two lines. Only the first rate of the file is changed.
  shaped.replace(shaped.find("<Cube currency"), 14, "<Cube\n  currency");
  const TRateDocument reread = DocumentOf(ParseEcbXml(shaped));
  // With equal counts the index below is valid in both documents; otherwise the test has to stop
  // here.
  ASSERT_EQ(reread.Days.size(), plain.Days.size());
  for (std::size_t i = 0; i < plain.Days.size(); ++i) {
    EXPECT_EQ(reread.Days[i].Date, plain.Days[i].Date);
    // The doubles can be compared exactly, because both documents read the same digits.
    EXPECT_EQ(reread.Days[i].Rates, plain.Days[i].Rates) << plain.Days[i].Date;
  }
}

TEST(JsonRates, LatestTakesItsDayFromTheTimestampAndCarriesTheMetals) {
  const TRateDocument document = DocumentOf(ParseJsonRates(ReadText(FixturePath("json-latest.json"))));
  ASSERT_EQ(document.Days.size(), 1u);
  const TDayRates& day = document.Days[0];
  EXPECT_EQ(day.Date, "2024-05-21");
  EXPECT_EQ(day.Base, "USD");
  for (const char* metal : {"XAU", "XAG", "XPT", "XPD"}) EXPECT_EQ(day.Rates.count(metal), 1u) << metal;
  // Metals are held like currencies, in ounces for one dollar: 0.00041079 is gold at about 2434
  // dollars an ounce.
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

TEST(JsonRates, TimestampIsAUtcDayWhateverTheLocalZone) {
  const char* zone = std::getenv("TZ");
  // getenv points into the environment, which setenv may overwrite, so the text is copied first.
  // Afterwards zone only tells whether TZ was set at all.
  const std::string saved = zone ? zone : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  // Makes the C library take up the changed TZ; changing the variable alone need not reach its
  // local time.
  tzset();
  const struct {
    long long Timestamp;
    // The first two are the first and the last second of 21 May in UTC, and the third is one
    // second later. At UTC+14 the second is already 13:59:59 on the 22nd, so a reader using local
    // time would give the wrong day.
    const char* Date;
  } cases[] = {{1716249600, "2024-05-21"}, {1716335999, "2024-05-21"}, {1716336000, "2024-05-22"},
               {951782400, "2000-02-29"}, {1047081599, "2003-03-07"}};
  for (const auto& c : cases) {
    const std::string body = R"({"base":"USD","timestamp":)" + std::to_string(c.Timestamp) + R"(,"rates":{"EUR":0.9}})";
    const TResult<TRateDocument> parsed = ParseJsonRates(body);
    ASSERT_TRUE(parsed) << parsed.Message();
    EXPECT_EQ(parsed.Value().Days[0].Date, c.Date) << c.Timestamp;
  }
  // An empty TZ is not the same as none, so a variable that was absent is removed and not set to
  // an empty text.
  if (zone) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// A document that must not reach the store: the parser or the validation
// refuses it, with a line that says why.
struct TBadDocument {
  const char* Name;
  // Chooses the parser and also the source whose checks the document then has to pass.
  bool Json;
  std::string Body;
  const char* Reason;  // a part of the error line
};

// Builds the three levels the parser expects: the envelope, one outer Cube, and a Cube with the
// day that holds the rates. The arguments are pasted in unescaped, so a quote in date would break
// the XML.
std::string EcbDay(const std::string& date, const std::string& cubes) {
  return "<gesmes:Envelope xmlns:gesmes='http://www.gesmes.org/xml/2002-08-01'><Cube><Cube time='" + date + "'>" +
         cubes + "</Cube></Cube></gesmes:Envelope>";
}
// Leaves out USD so that a case can add its own. The four alone are one too few for a day: they
// are refused with "only 4", while the same four with a good USD pass.
const std::string FourRates =
    "<Cube currency='JPY' rate='169.70'/><Cube currency='GBP' rate='0.85393'/>"
    "<Cube currency='CHF' rate='0.9887'/><Cube currency='SEK' rate='11.6525'/>";
// usd is the text of the attribute and not just its value, so an empty one gives a Cube with a
// currency and no rate.
std::string EcbWithUsd(const std::string& usd, const std::string& date = "2024-05-21") {
  return EcbDay(date, "<Cube currency='USD' " + usd + "/>" + FourRates);
}
// usd is pasted in as raw JSON, which lets a case put a quoted text or null where the number
// belongs. With USD as the base, 1 is the value that passes.
std::string Json(const std::string& head, const std::string& usd) {
  return "{" + head + R"(, "rates": {"EUR": 0.92, "GBP": 0.79, "JPY": 156.2, "CHF": 0.91, "USD": )" + usd + "}}";
}
// Holds both the base and the day; the cases for a missing one write their own head.
const std::string JsonHead = R"("base": "USD", "date": "2024-05-21")";

// A parser's message comes first, and only a document that was read goes on to validation and the
// checks of its days. A case therefore does not say which stage refuses it, and an empty result
// means that none did.
std::string Refusal(const TBadDocument& bad) {
  const TResult<TRateDocument> parsed = bad.Json ? ParseJsonRates(bad.Body) : ParseEcbXml(bad.Body);
  if (!parsed) return parsed.Message();
  return RateServiceTest::Fault(parsed.Value(), bad.Json ? *SourceNamed("json") : PrimarySource());
}

TEST(Documents, BadOnesAreRefusedWithTheReason) {
  const std::string daily = ReadText(FixturePath("ecb-daily.xml"));
  const std::string latest = ReadText(FixturePath("json-latest.json"));
  // Two days ahead is the nearest day refused, as tomorrow is still accepted. It is counted from
  // today so that the case does not expire.
  const std::string future = DateOfDayNumber(TodayDayNumber() + 2);
  // Some cases sit on either side of a line. 1e999 overflows a double and counts as no number,
  // while 1e308 fits and fails on its bounds; 4.9e-324 is above zero, so it too is left to the
  // bounds. The five invented codes have the shape of currencies but count as 0 known ones. The
  // NUL is added as a string of length one, since inside a literal it would cut the text short.
  const TBadDocument cases[] = {
      {"xml truncated", false, daily.substr(0, daily.size() / 2), "not well-formed XML"},
      {"xml not xml", false, "<html><body>Service unavailable</body></html>", "not an Envelope"},
      {"xml empty", false, "", "not well-formed XML"},
      {"xml NUL after a day", false, EcbWithUsd("rate='1.1'") + std::string(1, '\0') + "<Cube time='2024-05-22'/>",
       "a NUL byte at byte"},
      {"xml no days", false, "<gesmes:Envelope xmlns:gesmes='x'><Cube></Cube></gesmes:Envelope>", "no day"},
      {"xml missing rate", false, EcbWithUsd(""), "'USD' on '2024-05-21' has no rate"},
      {"xml non-numeric", false, EcbWithUsd("rate='abc'"), "is not a number: 'abc'"},
      {"xml decimal comma", false, EcbWithUsd("rate='1,0857'"), "is not a number"},
      {"xml trailing text", false, EcbWithUsd("rate='1.08x'"), "is not a number"},
      {"xml out of range", false, EcbWithUsd("rate='1e999'"), "is not a number"},
      {"xml negative", false, EcbWithUsd("rate='-1.0857'"), "the rate of USD is not positive: -1.0857"},
      {"xml zero", false, EcbWithUsd("rate='0'"), "is not positive"},
      {"xml infinite", false, EcbWithUsd("rate='inf'"), "is not finite"},
      {"xml no time", false, "<gesmes:Envelope xmlns:gesmes='x'><Cube><Cube>" + FourRates + "</Cube></Cube></gesmes:Envelope>", "no time"},
      {"xml bad calendar date", false, EcbWithUsd("rate='1.1'", "2003-02-29"), "not a calendar date: '2003-02-29'"},
      {"xml date text", false, EcbWithUsd("rate='1.1'", "5 March 2003"), "not a calendar date"},
      {"xml before 1999", false, EcbWithUsd("rate='1.1'", "1998-12-31"), "before 1999-01-01"},
      {"xml far future", false, EcbWithUsd("rate='1.1'", future), "in the future"},
      {"xml too few", false, EcbDay("2024-05-21", FourRates), "only 4 of the handheld's currencies"},
      {"xml invented codes", false,
       EcbDay("2024-05-21", "<Cube currency='AAA' rate='1.1'/><Cube currency='BBB' rate='2'/><Cube currency='CCC' rate='3'/>"
                            "<Cube currency='DDD' rate='4'/><Cube currency='EEE' rate='5'/>"),
       "only 0 of the handheld's currencies"},
      {"xml below the bounds", false, EcbWithUsd("rate='4.9e-324'"), "the rate of USD is out of bounds"},
      {"xml above the bounds", false, EcbWithUsd("rate='1e308'"), "the rate of USD is out of bounds"},
      {"xml same currency twice", false, EcbDay("2024-05-21", "<Cube currency='JPY' rate='1.1'/>" + FourRates), "'JPY' appears twice"},
      {"xml same day twice", false,
       "<gesmes:Envelope xmlns:gesmes='x'><Cube><Cube time='2024-05-21'><Cube currency='USD' rate='1.1'/>" + FourRates +
           "</Cube><Cube time='2024-05-21'><Cube currency='USD' rate='1.1'/>" + FourRates + "</Cube></Cube></gesmes:Envelope>",
       "the day 2024-05-21 appears twice"},
      {"json truncated", true, latest.substr(0, latest.size() / 2), "not well-formed JSON"},
      {"json not an object", true, "[1, 2, 3]", "not an object"},
      {"json rate as text", true, Json(JsonHead, "\"1.0\""), "the rate of 'USD' is not a number"},
      {"json rate null", true, Json(JsonHead, "null"), "the rate of 'USD' is not a number"},
      {"json negative", true, R"({"base": "USD", "date": "2024-05-21", "rates": {"USD": 1, "EUR": 0.92, "GBP": -0.79}})",
       "the rate of GBP is not positive: -0.79"},
      {"json base off its par", true, Json(JsonHead, "0.5"), "its base USD is at 0.5, not 1"},
      {"json no euro and no base", true, R"({"base": "USD", "date": "2024-05-21", "rates": {"GBP": 0.79, "JPY": 156.2}})",
       "it holds neither its base USD nor the euro"},
      {"json a tiny euro", true, R"({"base": "USD", "date": "2024-05-21", "rates": {"EUR": 1e-310, "GBP": 0.79}})",
       "the rate of EUR is out of bounds"},
      {"json no base", true, Json(R"("date": "2024-05-21")", "1"), "no base currency"},
      {"json no day", true, Json(R"("base": "USD")", "1"), "neither a date nor a timestamp"},
      {"json no rates", true, R"({"base": "USD", "date": "2024-05-21"})", "no rates object"},
      {"json failure reply", true, R"({"success": false, "error": {"code": 101, "info": "invalid access key"}})",
       "the source reports a failure: 'invalid access key'"},
  };
  for (const TBadDocument& bad : cases) {
    const std::string reason = Refusal(bad);
    // Searches for a part because the line can hold more, such as the day that Fault puts before
    // the message of a check.
    EXPECT_NE(reason.find(bad.Reason), std::string::npos) << bad.Name << ": got \"" << reason << "\"";
    EXPECT_EQ(reason.find('\n'), std::string::npos) << bad.Name;
  }
}

// Documents whose reading would build far more than their size: every
// parser of the table refuses them, a parser of their own format with the
// limit they pass, before it builds much of them.
TEST(Documents, HostileOnesAreRefusedByTheLimitTheyPass) {
  // Left open on purpose: the nested elements are piled up inside it and nothing closes them.
  const std::string envelope = "<gesmes:Envelope xmlns:gesmes='x'><Cube>";
  std::string manyDays = envelope;
  for (int i = 0; i < 100000; ++i) manyDays += "<Cube time='2024-05-21'><Cube currency='USD' rate='1'/></Cube>";
  // The bodies go far past their limits, so no case depends on the exact edge: 1 << 20 is 1048576
  // brackets against 16 levels, and the many values are 200001 against 100000.
  const struct {
    const char* Name;
    bool Json;
    std::string Body;
    const char* Reason;
  } cases[] = {
      {"json nested arrays", true, std::string(1 << 20, '['), "nested deeper than 16 levels"},
      {"json nested objects", true, [] { std::string b; for (int i = 0; i < 100000; ++i) b += "{\"a\":"; return b; }(),
       "nested deeper than 16 levels"},
      {"json nested in rates", true, R"({"base":"USD","rates":{"EUR":)" + std::string(100, '[') + "1" + std::string(100, ']') + "}}",
       "nested deeper than 16 levels"},
      {"json a long text", true, "{\"base\":\"" + std::string(1 << 20, 'x') + "\"}", "a text longer than 4096 bytes"},
      {"json a long number", true, "[" + std::string(1 << 20, '7') + "]", "a number or word longer than 4096 bytes"},
      {"json many values", true, "[" + [] { std::string b = "0"; for (int i = 0; i < 200000; ++i) b += ",0"; return b; }() + "]",
       "holds more than 100000 values"},
      {"xml nested elements", false, envelope + [] { std::string b; for (int i = 0; i < 200000; ++i) b += "<a>"; return b; }(),
       "nested deeper than 16 levels"},
      {"xml many elements", false, manyDays + "<a></Cube></gesmes:Envelope>", "holds more than 400000 elements"},
  };
  for (const auto& c : cases) {
    // Any source may be sent any bytes, so each body goes to every parser in the table, including
    // those for which it is the wrong format.
    for (const TRateSource& source : RateSources()) {
      const TResult<TRateDocument> parsed = source.Parse(c.Body);
      ASSERT_FALSE(parsed) << c.Name << " read by " << source.Name;
      // True when parser and body are of one format. For a JSON body, ParseEcbXml gives true !=
      // true, so false, and another parser gives false != true, so true. Every source not read by
      // ParseEcbXml counts as JSON here.
      const bool ownFormat = (source.Parse == ParseEcbXml) != c.Json;
      if (ownFormat) {
        // Only a parser of the body's own format has to name the limit; for the others the refusal
        // is enough, as they may give up earlier for another reason.
        EXPECT_THAT(parsed.Message(), ::testing::HasSubstr(c.Reason)) << c.Name << " read by " << source.Name;
      }
    }
  }
}

TEST(Documents, AKeyThatIsNoCurrencyCodeIsLeftOutWithANoteAndTheRestRead) {
  const TResult<TRateDocument> json = ParseJsonRates(
      R"({"base": "USD", "date": "2024-05-21", "rates": {"USD": 1, "EUR": 0.92, "VEF_BLKMKT": 2.5e6, "DOGE": 6.1, "gbp": 0.79}})");
  ASSERT_TRUE(json) << json.Message();
  // The whole map is compared, so this also shows that "gbp" is not raised to GBP and kept.
  EXPECT_EQ(json.Value().Days[0].Rates, (std::map<std::string, double>{{"USD", 1}, {"EUR", 0.92}}));
  // The notes come in byte order and not in that of the reply, where VEF_BLKMKT stands first;
  // capitals sort before small letters, so 'gbp' is last.
  EXPECT_EQ(json.Value().Days[0].Skipped,
            (std::vector<std::string>{"key 'DOGE' skipped: not a currency code",
                                      "key 'VEF_BLKMKT' skipped: not a currency code",
                                      "key 'gbp' skipped: not a currency code"}));
  const TResult<TRateDocument> withOdd =
      ParseEcbXml(EcbDay("2024-05-21", "<Cube currency='usd' rate='1.1'/><Cube currency='USD' rate='1.08'/>" + FourRates));
  ASSERT_TRUE(withOdd) << withOdd.Message();
  // USD and the four others. The skipped 'usd' does not count as a second USD, which would have
  // refused the day as a currency appearing twice.
  EXPECT_EQ(withOdd.Value().Days[0].Rates.size(), 5u);
  EXPECT_EQ(withOdd.Value().Days[0].Skipped, (std::vector<std::string>{"key 'usd' skipped: not a currency code"}));
}

TEST(Documents, ValidationAcceptsTheFirstDayAndTomorrow) {
  // One day ahead is still accepted; the day after it is the refused one in the table of bad
  // documents.
  const std::string tomorrow = DateOfDayNumber(TodayDayNumber() + 1);
  // The literals are wrapped in std::string because the elements of a braced list in a loop must
  // share one type, and tomorrow is a std::string. 29 February 2000 exists, since a century year
  // divisible by 400 is a leap year.
  for (const std::string& date : {std::string("1999-01-04"), tomorrow, std::string("2000-02-29")}) {
    const TResult<TRateDocument> parsed = ParseEcbXml(EcbWithUsd("rate='1.1789'", date));
    ASSERT_TRUE(parsed) << parsed.Message();
    EXPECT_EQ(Fault(parsed.Value()), "") << date;
  }
}

TEST(Documents, NumbersReadTheSameInADecimalCommaLocale) {
  // Has to stand before the first read and live to the end of the test, so that both parsers and
  // the message below run under the comma.
  TCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no de_DE locale on this machine";
  const TRateDocument document = DocumentOf(ParseEcbXml(ReadText(FixturePath("ecb-daily.xml"))));
  ASSERT_EQ(document.Days.size(), 1u);
  // A reader that followed the locale would stop at the point and take 0.85393 for 0.
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("GBP"), 0.85393);
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("ISK"), 150.10);
  const TRateDocument json = DocumentOf(ParseJsonRates(ReadText(FixturePath("json-latest.json"))));
  ASSERT_EQ(json.Days.size(), 1u);
  EXPECT_DOUBLE_EQ(json.Days[0].Rates.at("EUR"), 0.921065);
  // Numbers written into a message must ignore the locale as well: the line has to say -1.5 and
  // not -1,5. Refusal does not look at the case's own reason, so that is left empty.
  EXPECT_NE(Refusal({"negative", false, EcbWithUsd("rate='-1.5'"), ""}).find("-1.5"), std::string::npos);
}

}  // namespace
