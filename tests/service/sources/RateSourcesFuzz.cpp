// Fuzzes the readers of the sources' documents: the same bytes as the
// reference-rate XML and as JSON; whatever parses is validated and run
// through the replaced currencies.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/sources/RateSources.h"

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
  Check(RateService::ParseEcbXml(body));
  Check(RateService::ParseJsonRates(body));
  return 0;
}
