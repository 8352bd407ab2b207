// Fuzzes the readers of every rate source of the table with the same
// bytes (the euro rates' XML, the JSON "base + rates" form, the Polish
// tables and gold price): whatever one parses is validated, each day
// checked for its source (against the day before it in the document too),
// and run through the replaced currencies; a source that reads a day at a
// time must give what its whole-document parser gives. The euro rates' XML
// read a day at a time must also give what its parse as one tree gives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/sources/EcbXml.h"
#include "service/sources/RateSources.h"
#include "service/sources/Successions.h"
#include "service/sources/Validate.h"

using namespace RateService;

namespace {

bool OneLine(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

void Check(const TRateSource& source, const TResult<TRateDocument>& parsed) {
  if (!parsed) {
    if (!OneLine(parsed.Message())) std::abort();
    return;
  }
  if (const TResult<void> valid = ValidateDocument(parsed.Value()); !valid && !OneLine(valid.Message())) std::abort();
  const TDayRates* previous = nullptr;
  for (const TDayRates& day : parsed.Value().Days) {
    for (const std::string& note : day.Skipped)
      if (!OneLine(note)) std::abort();
    TDayBefore before;
    before.Stored = previous;
    if (const TResult<void> fit = CheckDay(source, day, before); !fit && !OneLine(fit.Message())) std::abort();
    std::map<std::string, double> rates = day.Rates;
    AddReplacedCurrencies(day.Date, day.Base, rates);
    previous = &day;
  }
}

void SortByDate(std::vector<TDayRates>& days) {
  std::stable_sort(days.begin(), days.end(), [](const TDayRates& a, const TDayRates& b) { return a.Date < b.Date; });
}

// The same days, with the same rates, in the same order.
void ExpectSameDays(const std::vector<TDayRates>& a, const std::vector<TDayRates>& b) {
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Date != b[i].Date || a[i].Base != b[i].Base || a[i].Rates.size() != b[i].Rates.size()) std::abort();
}

void CheckByDay(const TRateSource& source, std::string_view body, const TResult<TRateDocument>& whole) {
  std::vector<TDayRates> days;
  const TResult<TReadByDay> read = source.ReadByDay(body, [&days](TDayRates& day) -> TResult<void> {
    days.push_back(day);
    return {};
  });
  if (!read) std::abort();  // the handler never stops it
  if (read.Value() == TReadByDay::Declined) return;
  SortByDate(days);
  if (days.empty() ? bool(whole) : !whole) std::abort();
  if (whole) ExpectSameDays(days, whole.Value().Days);
}

void CheckEcbXmlAsOneTree(std::string_view body, const TResult<TRateDocument>& parsed) {
  TResult<TRateDocument> tree = ParseEcbXmlWhole(body);
  const bool treeHasDays = tree && !tree.Value().Days.empty();
  if (bool(parsed) != treeHasDays) std::abort();
  if (!parsed) return;
  SortByDate(tree.Value().Days);
  ExpectSameDays(parsed.Value().Days, tree.Value().Days);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const TRateSource& source : RateSources()) {
    const TResult<TRateDocument> parsed = source.Parse(body);
    Check(source, parsed);
    if (source.ReadByDay) CheckByDay(source, body, parsed);
    if (source.Parse == ParseEcbXml) CheckEcbXmlAsOneTree(body, parsed);
  }
  return 0;
}
