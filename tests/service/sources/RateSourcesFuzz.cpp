// Fuzzes the readers of the sources' documents: the same bytes as the
// reference-rate XML and as JSON; whatever parses is validated and run
// through the replaced currencies. The XML read a day at a time must give
// what the whole tree gives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/sources/RateSources.h"
#include "service/sources/SourceText.h"

namespace {

void Check(const RateService::TParseResult& parsed) {
  if (!parsed.Document) {
    if (parsed.Error.empty() || parsed.Error.find('\n') != std::string::npos) std::abort();
    return;
  }
  if (RateService::ValidateDocument(*parsed.Document).find('\n') != std::string::npos) std::abort();
  for (const RateService::TDayRates& day : parsed.Document->Days) {
    std::map<std::string, double> rates = day.Rates;
    RateService::AddReplacedCurrencies(day.Date, day.Base, rates);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const RateService::TParseResult xml = RateService::ParseEcbXml(body);
  Check(xml);
  RateService::TParseResult whole = RateService::ParseEcbXmlWhole(body);
  if (whole.Document && whole.Document->Days.empty()) whole.Document.reset();
  if (bool(xml.Document) != bool(whole.Document)) std::abort();
  if (xml.Document) {
    std::stable_sort(whole.Document->Days.begin(), whole.Document->Days.end(),
                     [](const auto& a, const auto& b) { return a.Date < b.Date; });
    if (xml.Document->Days.size() != whole.Document->Days.size()) std::abort();
    for (std::size_t i = 0; i < xml.Document->Days.size(); ++i)
      if (xml.Document->Days[i].Date != whole.Document->Days[i].Date ||
          xml.Document->Days[i].Rates.size() != whole.Document->Days[i].Rates.size())
        std::abort();
  }
  Check(RateService::ParseJsonRates(body));
  return 0;
}
