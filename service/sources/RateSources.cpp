/*
 * Keeps the rows of all rate sources in one constant vector and hands out references and pointers
 * into it, so what a caller receives belongs to the table and must not be freed. Lookups go by a
 * row's name, and rows refer to each other by name too: the Polish rows name nbp-a as the source
 * they are crossed with. The schedule takes its default publication times and its calendars from
 * the same rows.
 */
#include "service/sources/RateSources.h"

#include "service/sources/EcbXml.h"
#include "service/sources/JsonRates.h"
#include "service/sources/NbpTables.h"

namespace RateService {

namespace {

// The Polish central bank's web API: a whole table A or B of any day from
// 2002-01-02 on, gold prices from 2013-01-02 on, at most 93 days an address.
constexpr const char* NbpHistoryHelp = "the Polish tables of a date range; {table} {start} {end} (YYYY-MM-DD)";
// Both table rows share this feed's option, and only the letter differs, filling {table} in the
// address. The row keeps the pointer, not a copy, so table must be a string literal or live as
// long as the rows.
TFeedRow NbpHistory(const char* table) {
  return {TFeed::Range, "nbp-history", "URL",
          "https://api.nbp.pl/api/exchangerates/tables/{table}/{start}/{end}/?format=json", NbpHistoryHelp, table,
          "2002-01-02", 93};
}

// The values are matched to the members of TRateSource by position, so a member added in the
// middle of that struct shifts each row. Members left off at the end stay null: the json row thus
// has no family, no publication time and no crossing.
const std::vector<TRateSource> Table = {
    {"ecb", ParseEcbXml, ReadEcbXmlDays, 4, TPublishing::TargetDays, 5, "EUR",
     {{TFeed::Latest, "ecb-daily", "URL|PATH", "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml",
       "the euro reference rates, daily file (default the published URL)"},
      {TFeed::History, "ecb-history", "URL|PATH", "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist.xml",
       "the euro reference rates, history file (default the published URL)"},
      {TFeed::Recent, "ecb-recent", "URL|PATH", "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist-90d.xml",
       "the euro reference rates of the last 90 days, to fill gaps (default the published URL)"}},
     {},
     nullptr,
     "16:00"},
    {"nbp-a", ParseNbpTableA, nullptr, 4, TPublishing::PolishBusinessDays, 5, "PLN",
     {{TFeed::Latest, "nbp-a", "URL|PATH", "https://api.nbp.pl/api/exchangerates/tables/A/?format=json",
       "the Polish central bank's table A, the current one (default the published URL)"},
      NbpHistory("A")},
     {},
     "nbp",
     "12:15",
     "nbp-a"},
    {"nbp-b", ParseNbpTableB, nullptr, 8, TPublishing::PolishWednesdays, 5, "PLN",
     {{TFeed::Latest, "nbp-b", "URL|PATH", "https://api.nbp.pl/api/exchangerates/tables/B/?format=json",
       "the Polish central bank's table B, the current one (default the published URL)"},
      NbpHistory("B")},
     {},
     "nbp",
     "12:15",
     "nbp-a"},
    {"nbp-gold", ParseNbpGold, nullptr, 4, TPublishing::PolishBusinessDays, 1, "PLN",
     {{TFeed::Latest, "nbp-gold", "URL|PATH", "https://api.nbp.pl/api/cenyzlota/?format=json",
       "the Polish central bank's current gold price (default the published URL)"},
      {TFeed::Range, "nbp-gold-history", "URL", "https://api.nbp.pl/api/cenyzlota/{start}/{end}/?format=json",
       "its gold prices of a date range; {start} {end} (YYYY-MM-DD)", "", "2013-01-02", 93}},
     {},
     "nbp",
     "12:15",
     "nbp-a"},
    {"json", ParseJsonRates, nullptr, 4, TPublishing::Weekdays, 1, nullptr,
     {{TFeed::Latest, "json-latest", "URL", "", "a JSON rates source, latest rates (off by default)"},
      {TFeed::Day, "json-historical", "URL", "", "the same source's rates of a day; {date} stands for YYYY-MM-DD"}},
     {"json-key-file", "TARVO_RATES_API_KEY", "the JSON source's API key (else $TARVO_RATES_API_KEY)"}},
};

}  // namespace

const std::vector<TRateSource>& RateSources() { return Table; }

// Relies on the table holding at least one row.
const TRateSource& PrimarySource() { return Table.front(); }

std::vector<std::string> SourceNames() {
  std::vector<std::string> names;
  for (const TRateSource& source : Table) names.push_back(source.Name);
  return names;
}

// Compares the text exactly, case included, and returns the first match.
const TRateSource* SourceNamed(const std::string& name) {
  for (const TRateSource& source : Table)
    if (name == source.Name) return &source;
  return nullptr;
}

}  // namespace RateService
