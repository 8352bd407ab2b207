#include "service/sources/RateSources.h"

#include "service/sources/EcbXml.h"
#include "service/sources/JsonRates.h"

namespace RateService {

namespace {

const std::vector<TRateSource> Table = {
    {"ecb", ParseEcbXml, ReadEcbXmlDays, 4,
     {{TFeed::Latest, "ecb-daily", "URL|PATH", "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml",
       "the euro reference rates, daily file (default the published URL)"},
      {TFeed::History, "ecb-history", "URL|PATH", "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist.xml",
       "the euro reference rates, history file (default the published URL)"}},
     {}},
    {"json", ParseJsonRates, nullptr, 4,
     {{TFeed::Latest, "json-latest", "URL", "", "a JSON rates source, latest rates (off by default)"},
      {TFeed::Day, "json-historical", "URL", "", "the same source's rates of a day; {date} stands for YYYY-MM-DD"}},
     {"json-key-file", "TARVO_RATES_API_KEY", "the JSON source's API key (else $TARVO_RATES_API_KEY)"}},
};

}  // namespace

const std::vector<TRateSource>& RateSources() { return Table; }

const TRateSource& PrimarySource() { return Table.front(); }

std::vector<std::string> SourceNames() {
  std::vector<std::string> names;
  for (const TRateSource& source : Table) names.push_back(source.Name);
  return names;
}

}  // namespace RateService
