// The Polish central bank's tables and gold price, in the JSON of its web
// API, on fixtures laid out as the API answers; each address's document
// of another kind refused, named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ParsedDocument.h"
#include "SourceFixtures.h"
#include "service/sources/NbpTables.h"
#include "service/sources/RateSources.h"
#include "service/sources/Validate.h"

using namespace RateService;
using RateServiceTest::DocumentOf;
using RateServiceTest::FixturePath;
using RateServiceTest::ReadText;
using ::testing::HasSubstr;

namespace {

// Fault gives "" for a document that passes both ValidateDocument and CheckDay, so comparing its
// text, not a bool, prints the reason when a day is refused. SourceNamed's result is dereferenced
// unchecked: pass only a name the service knows.
void ExpectFit(const TRateDocument& document, const char* source) {
  EXPECT_EQ(RateServiceTest::Fault(document, *SourceNamed(source)), "") << source;
}

// The bank quotes zlotys for one unit of a currency, while a day's rates count units of the
// currency for one of its base. The parser therefore inverts each value: a dollar at 3.9251 zlotys
// becomes about 0.25477 dollars per zloty, under the base PLN.
TEST(NbpTables, TableAIsOneDayOfRatesPerZloty) {
  const TRateDocument document = DocumentOf(ParseNbpTableA(ReadText(FixturePath("nbp-a.json"))));
  // An assertion, not an expectation: after a failed read DocumentOf returns an empty document,
  // and Days[0] below would then reach past its end.
  ASSERT_EQ(document.Days.size(), 1u);
  const TDayRates& day = document.Days[0];
  EXPECT_EQ(day.Date, "2024-05-21");
  EXPECT_EQ(day.Base, "PLN");
  EXPECT_EQ(day.Rates.size(), 33u);
  EXPECT_DOUBLE_EQ(day.Rates.at("USD"), 1 / 3.9251);
  EXPECT_DOUBLE_EQ(day.Rates.at("HUF"), 1 / 0.011003);  // per forint, as the API gives it
  EXPECT_DOUBLE_EQ(day.Rates.at("XDR"), 1 / 5.1849);
  // Together with the count of 33 above this shows that no entry was dropped, either silently or
  // with a note.
  EXPECT_TRUE(day.Skipped.empty());
  ExpectFit(document, "nbp-a");
}

// Table B takes the same path as table A through a parser of its own, and its values are inverted
// the same way: a shilling at 0.02995 zlotys is about 33.39 shillings per zloty.
TEST(NbpTables, TableBIsTheWeeksLessTradedCurrencies) {
  const TRateDocument document = DocumentOf(ParseNbpTableB(ReadText(FixturePath("nbp-b.json"))));
  ASSERT_EQ(document.Days.size(), 1u);
  EXPECT_EQ(document.Days[0].Date, "2024-05-15");  // a Wednesday
  EXPECT_EQ(document.Days[0].Rates.size(), 116u);
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("KES"), 1 / 0.02995);
  ExpectFit(document, "nbp-b");
}

TEST(NbpTables, ARangeReplyIsEveryTableInItAscending) {
  const TRateDocument document = DocumentOf(ParseNbpTableA(ReadText(FixturePath("nbp-a-range.json"))));
  std::vector<std::string> dates;
  for (const TDayRates& day : document.Days) dates.push_back(day.Date);
  // The whole list is compared, so a missing day, a repeated one or another order fails alike. The
  // 18th and 19th are a weekend, and the reader must not fill that gap.
  EXPECT_EQ(dates, (std::vector<std::string>{"2024-05-16", "2024-05-17", "2024-05-20"}));
  ExpectFit(document, "nbp-a");
  // One table saved alone, not in its array, reads the same.
  const std::string one = ReadText(FixturePath("nbp-a.json"));
  // Cuts the first and last characters, which leaves the bare object only while the fixture starts
  // with its bracket and ends with the other, with no newline after it.
  const TRateDocument alone = DocumentOf(ParseNbpTableA(one.substr(1, one.size() - 2)));
  ASSERT_EQ(alone.Days.size(), 1u);
  // The maps are compared whole and exactly: both reads go through the same arithmetic, so not
  // even the last bit may differ.
  EXPECT_EQ(alone.Days[0].Rates, DocumentOf(ParseNbpTableA(one)).Days[0].Rates);
}

TEST(NbpTables, GoldIsTheTroyOuncePerZloty) {
  const TRateDocument document = DocumentOf(ParseNbpGold(ReadText(FixturePath("nbp-gold.json"))));
  ASSERT_EQ(document.Days.size(), 1u);
  EXPECT_EQ(document.Days[0].Date, "2024-05-21");
  EXPECT_EQ(document.Days[0].Base, "PLN");
  ASSERT_EQ(document.Days[0].Rates.size(), 1u);
  EXPECT_DOUBLE_EQ(document.Days[0].Rates.at("XAU"), 1 / (306.34 * 31.1034768));
  ExpectFit(document, "nbp-gold");  // one currency is enough for a source of gold
  // A range of gold prices has a day for each price, unlike a range of tables, where a day holds
  // many currencies.
  const TRateDocument range = DocumentOf(ParseNbpGold(ReadText(FixturePath("nbp-gold-range.json"))));
  EXPECT_EQ(range.Days.size(), 3u);
  ExpectFit(range, "nbp-gold");
}

// One odd key must not cost the day its good rates: the entry is left out, AFN beside it is kept,
// and the note goes into the day's Skipped, not into an error.
TEST(NbpTables, AKeyThatIsNoCurrencyCodeIsLeftOutWithANote) {
  // The second literal needs the delimiter j because its text holds a closing parenthesis followed
  // by a quote, after "rynek", which would end a plain raw string there.
  const TRateDocument document = DocumentOf(ParseNbpTableB(
      R"([{"table":"B","no":"020/B/NBP/2024","effectiveDate":"2024-05-15","rates":[)"
      R"j({"currency":"boliwar (czarny rynek)","code":"VEF_BLKMKT","mid":0.0001},{"currency":"afgani","code":"AFN","mid":0.0545}]}])j"));
  ASSERT_EQ(document.Days.size(), 1u);
  EXPECT_EQ(document.Days[0].Rates.size(), 1u);
  EXPECT_EQ(document.Days[0].Skipped, (std::vector<std::string>{"key 'VEF_BLKMKT' skipped: not a currency code"}));
}

// Each body breaks one thing, and the reason must name that thing. Reasons are matched as parts of
// the message, so the words around them may change without touching this table.
TEST(NbpTables, BadOnesAreRefusedWithTheReason) {
  // Stops inside the open array of rates. A case appends its entries and then closes the array,
  // the table and the outer array with "]}]".
  const std::string head = R"([{"table":"A","no":"097/A/NBP/2024","effectiveDate":"2024-05-21","rates":[)";
  // Gold picks the parser: true for the gold price's, false for table A's, whose refusals differ
  // in the keys they name.
  const struct {
    const char* Name;
    bool Gold;
    std::string Body;
    const char* Reason;
  } cases[] = {
      {"not json", false, "<html>Service Unavailable</html>", "not well-formed JSON"},
      {"the API's 404 text", false, "404 NotFound - Not Found - Brak danych", "not well-formed JSON"},
      {"empty array", false, "[]", "no day of rates"},
      {"a number", false, "42", "not a table of the bank's rates"},
      {"no date", false, R"([{"table":"A","rates":[]}])", "a table has no \"effectiveDate\""},
      {"date not text", false, R"([{"table":"A","effectiveDate":20240521,"rates":[]}])", "\"effectiveDate\" is not a text"},
      {"no rates", false, R"([{"table":"A","effectiveDate":"2024-05-21"}])", "has no array of rates"},
      {"rate not an object", false, head + "3.9]}]", "a rate that is not an object"},
      {"no code", false, head + R"({"currency":"dolar","mid":3.9}]}])", "has no \"code\""},
      {"no middle rate (table C)", false, head + R"({"currency":"dolar","code":"USD","bid":3.8,"ask":3.9}]}])",
       "'USD' in the table of '2024-05-21' has no \"mid\""},
      {"mid as text", false, head + R"({"currency":"dolar","code":"USD","mid":"3,9251"}]}])", "\"mid\" is not a number"},
      {"code twice", false, head + R"({"code":"USD","mid":3.9},{"code":"USD","mid":3.8}]}])", "'USD' appears twice"},
      {"gold without price", true, R"([{"data":"2024-05-21"}])", "has no \"cena\""},
      {"gold without date", true, R"([{"cena":306.34}])", "a gold price has no \"data\""},
  };
  for (const auto& c : cases) {
    const TResult<TRateDocument> parsed = c.Gold ? ParseNbpGold(c.Body) : ParseNbpTableA(c.Body);
    // Ends the whole test at the first body that is read after all, so the cases after it are not
    // run; the name printed tells which one it was.
    ASSERT_FALSE(parsed) << c.Name;
    EXPECT_THAT(parsed.Message(), HasSubstr(c.Reason)) << c.Name;
    // A refusal has to stay on one line, whatever the body held.
    EXPECT_THAT(parsed.Message(), ::testing::Not(::testing::HasSubstr("\n"))) << c.Name;
  }
  // A day whose values are no rates is read, and refused by its checks.
  const TResult<TRateDocument> zero = ParseNbpTableA(head + R"({"code":"USD","mid":0},{"code":"EUR","mid":4.26}]}])");
  // The parser accepts a middle rate of 0, as it judges the form and not the value. The refusal
  // has to come from CheckDay, and one bad rate is enough for it although EUR is good.
  ASSERT_TRUE(zero) << zero.Message();
  // The empty last argument checks the day as the source's first one, as Fault does.
  EXPECT_THAT(CheckDay(*SourceNamed("nbp-a"), zero.Value().Days[0], {}).Message(), HasSubstr("USD is not positive"));
}

// Each address answers one kind of document. Another kind there (what a
// wrong option, a wrong {table} or the API's XML layout brings) is not
// served as that source: it is refused with a line naming what it is.
TEST(NbpTables, ADocumentOfAnotherKindIsRefusedNamingWhatItIs) {
  // These are the fixtures that their own parsers accept in the tests above, so a refusal here can
  // only be about the kind of document, not about its form.
  const std::string tableA = ReadText(FixturePath("nbp-a.json")), tableB = ReadText(FixturePath("nbp-b.json")),
                    gold = ReadText(FixturePath("nbp-gold.json"));
  // Used to build the mixed body below: this array without its closing bracket, a comma, then
  // table B without its opening one. That gives one array of three tables A and a table B at its
  // end, so a check of the first table alone would miss it.
  const std::string range = ReadText(FixturePath("nbp-a-range.json"));
  // Table C as the API answers it: buy and sell rates, and a trading day.
  const std::string tableC =
      R"([{"table":"C","no":"097/C/NBP/2024","tradingDate":"2024-05-20","effectiveDate":"2024-05-21","rates":[)"
      R"({"currency":"dolar amerykański","code":"USD","bid":3.8858,"ask":3.9644}]}])";
  // The API's XML layouts (?format=xml) of a table and of the gold prices.
  const std::string xmlTable =
      "<ArrayOfExchangeRatesTable xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><ExchangeRatesTable><Table>A</Table>"
      "<No>097/A/NBP/2024</No><EffectiveDate>2024-05-21</EffectiveDate><Rates><Rate><Currency>dolar "
      "amerykański</Currency><Code>USD</Code><Mid>3.9251</Mid></Rate></Rates></ExchangeRatesTable>"
      "</ArrayOfExchangeRatesTable>";
  // The root element differs from that of the tables, and the refusal expected below speaks of
  // gold prices accordingly.
  const std::string xmlGold =
      "<ArrayOfCenaZlota xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><CenaZlota><Data>2024-05-21</Data>"
      "<Cena>306.34</Cena></CenaZlota></ArrayOfCenaZlota>";
  // A range of table A with a table B among its days.
  const std::string mixed = range.substr(0, range.size() - 1) + "," + tableB.substr(1);
  // Parse is the parser of the address asked and Body what came back from it. Where the document
  // has them, the reason expected quotes its number and date, so that the line tells which
  // document arrived.
  const struct {
    const char* Name;
    TResult<TRateDocument> (*Parse)(std::string_view);
    std::string Body;
    const char* Reason;
  } cases[] = {
      {"a table B at table A's address", ParseNbpTableA, tableB,
       "a table B ('020/B/NBP/2024' of '2024-05-15'), not a table A"},
      {"a table A at table B's address", ParseNbpTableB, tableA,
       "a table A ('097/A/NBP/2024' of '2024-05-21'), not a table B"},
      {"a table C", ParseNbpTableA, tableC, "a table C of buy and sell rates ('097/C/NBP/2024' of '2024-05-21'), not a table A"},
      {"a range of table A with a table B in it", ParseNbpTableA, mixed, "a table B ('020/B/NBP/2024'"},
      {"gold prices at a table's address", ParseNbpTableA, gold, "a gold price (of '2024-05-21'), not a table A"},
      {"a table at the gold price's address", ParseNbpGold, tableA, "a table A ('097/A/NBP/2024' of '2024-05-21'), not the bank's gold price"},
      {"a table in XML", ParseNbpTableA, xmlTable, "the bank's tables in its XML layout, not in JSON (ask with ?format=json)"},
      {"gold in XML", ParseNbpGold, xmlGold, "the bank's gold prices in its XML layout, not in JSON"},
      {"the euro rates' XML", ParseNbpTableB, ReadText(FixturePath("ecb-daily.xml")), "an XML document, not the JSON"},
  };
  for (const auto& c : cases) {
    const TResult<TRateDocument> parsed = c.Parse(c.Body);
    ASSERT_FALSE(parsed) << c.Name;
    // Only a part is matched: the mixed range, for one, is checked up to the number of its table
    // B.
    EXPECT_THAT(parsed.Message(), HasSubstr(c.Reason)) << c.Name;
  }
}

}  // namespace
