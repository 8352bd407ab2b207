// The euro reference rates' XML as the central bank publishes it, and the
// documents of it that are refused before import, each with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ParsedDocument.h"
#include "SourceFixtures.h"
#include "service/sources/Calendar.h"
#include "service/sources/EcbXml.h"
#include "service/sources/RateSources.h"

using namespace RateService;
using RateServiceTest::DocumentOf;
using RateServiceTest::FixturePath;
using RateServiceTest::ReadText;
using RateServiceTest::TBadDocument;
using RateServiceTest::TCommaLocale;

namespace {

// "" for a document of the euro rates fit to import, else why not.
std::string Fault(const TRateDocument& document) { return RateServiceTest::Fault(document, PrimarySource()); }

// Wraps the given cubes in one dated day of an Envelope, so that a case writes only the part it
// wants to spoil. Both arguments go into the text unescaped; the date sits in a single-quoted
// attribute, so a quote in it would change the markup and not just the value.
std::string EcbDay(const std::string& date, const std::string& cubes) {
  return "<gesmes:Envelope xmlns:gesmes='http://www.gesmes.org/xml/2002-08-01'><Cube><Cube time='" + date + "'>" +
         cubes + "</Cube></Cube></gesmes:Envelope>";
}
// Exactly four matters. With the USD that EcbWithUsd adds, a day holds five rates and passes the
// validation; alone it is refused as "only 4 of the handheld's currencies". Another rate here
// would break that message and the count of 5 in the test of the skipped key.
const std::string FourRates =
    "<Cube currency='JPY' rate='169.70'/><Cube currency='GBP' rate='0.85393'/>"
    "<Cube currency='CHF' rate='0.9887'/><Cube currency='SEK' rate='11.6525'/>";
// Takes usd as raw attribute text and not as a number, so a case can spoil the value
// ("rate='1,0857'") or leave the attribute out altogether (""). The other four rates stay good,
// which leaves USD or the date as the only possible reason for a refusal.
std::string EcbWithUsd(const std::string& usd, const std::string& date = "2024-05-21") {
  return EcbDay(date, "<Cube currency='USD' " + usd + "/>" + FourRates);
}

// Why the parser or the validation refuses body; "" when neither does.
std::string Refusal(const std::string& body) { return RateServiceTest::Refusal(ParseEcbXml(body), PrimarySource()); }

TEST(EcbXml, DailyFileIsOneDayInEuro) {
  const TRateDocument document = DocumentOf(ParseEcbXml(ReadText(FixturePath("ecb-daily.xml"))));
  ASSERT_EQ(document.Days.size(), 1u);
  const TDayRates& day = document.Days[0];
  EXPECT_EQ(day.Date, "2024-05-21");
  EXPECT_EQ(day.Base, "EUR");
  EXPECT_EQ(day.Rates.size(), 30u);
  EXPECT_DOUBLE_EQ(day.Rates.at("USD"), 1.0857);
  EXPECT_DOUBLE_EQ(day.Rates.at("IDR"), 17344.78);
  // Reading and validating are separate steps: the parser has already accepted the document, and
  // this shows that the validation for the primary source accepts it too.
  EXPECT_EQ(Fault(document), "");
}

TEST(EcbXml, HistoryFileComesOutAscendingWithEachCurrencyInItsOwnYears) {
  const TRateDocument document = DocumentOf(ParseEcbXml(ReadText(FixturePath("ecb-hist.xml"))));
  std::vector<std::string> dates;
  for (const TDayRates& day : document.Days) dates.push_back(day.Date);
  // The gaps are part of the expectation: 2003-03-08 and 09 are a weekend, and 2003-04-18 to 21 is
  // Easter. Days without rates stay absent and are not filled in from their neighbours.
  EXPECT_EQ(dates, (std::vector<std::string>{"2003-03-06", "2003-03-07", "2003-03-10", "2003-04-17", "2003-04-22",
                                             "2004-12-30", "2005-01-03", "2024-05-17", "2024-05-20"}));
  // Stops the test on a wrong count, because the fixed indexes 5 and 6 below would otherwise read
  // past the end.
  ASSERT_EQ(document.Days.size(), 9u);
  // Days 5 and 6 are 2004-12-30 and 2005-01-03, on either side of the change that made 1,000,000
  // TRL into 1 TRY. 1836200 TRL is 1.8362 TRY, close to the 1.8272 of the next day, yet each code
  // must appear only on its own side: nothing is converted or carried over.
  const TDayRates& lastLira = document.Days[5];
  const TDayRates& firstNewLira = document.Days[6];
  EXPECT_DOUBLE_EQ(lastLira.Rates.at("TRL"), 1836200);
  EXPECT_EQ(lastLira.Rates.count("TRY"), 0u);
  EXPECT_DOUBLE_EQ(firstNewLira.Rates.at("TRY"), 1.8272);
  EXPECT_EQ(firstNewLira.Rates.count("TRL"), 0u);
  EXPECT_EQ(Fault(document), "");
}

TEST(EcbXml, AnyWellFormedShapeReadsTheSame) {
  const std::string history = ReadText(FixturePath("ecb-hist.xml"));
  const TRateDocument plain = DocumentOf(ParseEcbXml(history));
  // The copy gets two changes that mean nothing in XML. The inserted comment holds a closing tag
  // and a day of 1990, so a reader that searched for tags as plain text would end a day early or
  // find one too many.
  std::string shaped = history;
  // A comment between two days, and the rates of a day in a CDATA-free but
  // differently spaced form.
  shaped.insert(shaped.find("</Cube>") + 7, "<!-- </Cube> <Cube time='1990-01-01'> -->");
  // 14 is the length of "<Cube currency", so just the space between the two words becomes a line
  // break with indentation. Only the first such element changes; the others keep the plain form.
  shaped.replace(shaped.find("<Cube currency"), 14, "<Cube\n  currency");
  const TRateDocument reread = DocumentOf(ParseEcbXml(shaped));
  // Must hold before the loop, which indexes reread by the number of days in plain.
  ASSERT_EQ(reread.Days.size(), plain.Days.size());
  for (std::size_t i = 0; i < plain.Days.size(); ++i) {
    EXPECT_EQ(reread.Days[i].Date, plain.Days[i].Date);
    EXPECT_EQ(reread.Days[i].Rates, plain.Days[i].Rates) << plain.Days[i].Date;
  }
}

TEST(EcbXml, BadOnesAreRefusedWithTheReason) {
  const std::string daily = ReadText(FixturePath("ecb-daily.xml"));
  // Two days ahead is the nearest date that is refused, since the validation still accepts
  // tomorrow. It is counted from today's day number so that the case does not age.
  const std::string future = DateOfDayNumber(TodayDayNumber() + 2);
  // Rows near each other mark where one check ends and the next begins. 1e999 overflows a double
  // and counts as no number, while "inf" does read and is refused as not finite. 4.9e-324 and
  // 1e308 both fit a double, so only the bounds stop them. The NUL is appended as a std::string of
  // length 1, because a character literal string would end at it and add nothing.
  const TBadDocument cases[] = {
      {"xml truncated", daily.substr(0, daily.size() / 2), "not well-formed XML"},
      {"xml not xml", "<html><body>Service unavailable</body></html>", "not an Envelope"},
      {"xml empty", "", "not well-formed XML"},
      {"xml NUL after a day", EcbWithUsd("rate='1.1'") + std::string(1, '\0') + "<Cube time='2024-05-22'/>",
       "a NUL byte at byte"},
      {"xml no days", "<gesmes:Envelope xmlns:gesmes='x'><Cube></Cube></gesmes:Envelope>", "no day"},
      {"xml missing rate", EcbWithUsd(""), "'USD' on '2024-05-21' has no rate"},
      {"xml non-numeric", EcbWithUsd("rate='abc'"), "is not a number: 'abc'"},
      {"xml decimal comma", EcbWithUsd("rate='1,0857'"), "is not a number"},
      {"xml trailing text", EcbWithUsd("rate='1.08x'"), "is not a number"},
      {"xml out of range", EcbWithUsd("rate='1e999'"), "is not a number"},
      {"xml negative", EcbWithUsd("rate='-1.0857'"), "the rate of USD is not positive: -1.0857"},
      {"xml zero", EcbWithUsd("rate='0'"), "is not positive"},
      {"xml infinite", EcbWithUsd("rate='inf'"), "is not finite"},
      {"xml no time", "<gesmes:Envelope xmlns:gesmes='x'><Cube><Cube>" + FourRates + "</Cube></Cube></gesmes:Envelope>", "no time"},
      {"xml bad calendar date", EcbWithUsd("rate='1.1'", "2003-02-29"), "not a calendar date: '2003-02-29'"},
      {"xml date text", EcbWithUsd("rate='1.1'", "5 March 2003"), "not a calendar date"},
      {"xml before 1999", EcbWithUsd("rate='1.1'", "1998-12-31"), "before 1999-01-01"},
      {"xml far future", EcbWithUsd("rate='1.1'", future), "in the future"},
      {"xml too few", EcbDay("2024-05-21", FourRates), "only 4 of the handheld's currencies"},
      {"xml invented codes",
       EcbDay("2024-05-21", "<Cube currency='AAA' rate='1.1'/><Cube currency='BBB' rate='2'/><Cube currency='CCC' rate='3'/>"
                            "<Cube currency='DDD' rate='4'/><Cube currency='EEE' rate='5'/>"),
       "only 0 of the handheld's currencies"},
      {"xml below the bounds", EcbWithUsd("rate='4.9e-324'"), "the rate of USD is out of bounds"},
      {"xml above the bounds", EcbWithUsd("rate='1e308'"), "the rate of USD is out of bounds"},
      {"xml same currency twice", EcbDay("2024-05-21", "<Cube currency='JPY' rate='1.1'/>" + FourRates), "'JPY' appears twice"},
      {"xml same day twice",
       "<gesmes:Envelope xmlns:gesmes='x'><Cube><Cube time='2024-05-21'><Cube currency='USD' rate='1.1'/>" + FourRates +
           "</Cube><Cube time='2024-05-21'><Cube currency='USD' rate='1.1'/>" + FourRates + "</Cube></Cube></gesmes:Envelope>",
       "the day 2024-05-21 appears twice"},
  };
  // Refusal reads and then validates, so a row passes whichever of the two steps gives the reason.
  RateServiceTest::ExpectRefused(cases, Refusal);
}

TEST(EcbXml, AKeyThatIsNoCurrencyCodeIsLeftOutWithANoteAndTheRestRead) {
  const TResult<TRateDocument> withOdd =
      ParseEcbXml(EcbDay("2024-05-21", "<Cube currency='usd' rate='1.1'/><Cube currency='USD' rate='1.08'/>" + FourRates));
  ASSERT_TRUE(withOdd) << withOdd.Message();
  // Six cubes go in and five rates come out. "usd" is not folded to upper case: otherwise it would
  // collide with the real USD and the document would be refused for a currency that appears twice.
  EXPECT_EQ(withOdd.Value().Days[0].Rates.size(), 5u);
  EXPECT_EQ(withOdd.Value().Days[0].Skipped, (std::vector<std::string>{"key 'usd' skipped: not a currency code"}));
}

TEST(EcbXml, ValidationAcceptsTheFirstDayAndTomorrow) {
  const std::string tomorrow = DateOfDayNumber(TodayDayNumber() + 1);
  // These are the accepted neighbours of refused dates: 1998-12-31 is too early and the day after
  // tomorrow too late. 2000-02-29 exists because 2000 is divisible by 400, unlike 2003-02-29 in
  // the table above.
  for (const std::string& date : {std::string("1999-01-04"), tomorrow, std::string("2000-02-29")}) {
    const TResult<TRateDocument> parsed = ParseEcbXml(EcbWithUsd("rate='1.1789'", date));
    ASSERT_TRUE(parsed) << parsed.Message();
    EXPECT_EQ(Fault(parsed.Value()), "") << date;
  }
}

TEST(EcbXml, NumbersReadTheSameInADecimalCommaLocale) {
  TCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no de_DE locale on this machine";
  const TRateDocument document = DocumentOf(ParseEcbXml(ReadText(FixturePath("ecb-daily.xml"))));
  ASSERT_EQ(document.Days.size(), 1u);
  // A conversion that followed the locale would stop at the point and read 0.85393 as 0.
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("GBP"), 0.85393);
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("ISK"), 150.10);
  // The other direction, from number to text: the message must write the rate with a point, where
  // formatting by the locale would give "-1,5".
  EXPECT_THAT(Refusal(EcbWithUsd("rate='-1.5'")), ::testing::HasSubstr("-1.5"));
}

}  // namespace
