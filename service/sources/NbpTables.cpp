/*
 * Turns the bank's table and gold replies into days with the base PLN. Both parsers take their
 * array from ReadDays, build one TDayRates per element with TextOf and NumberOf, invert the zloty
 * prices through PerZloty and finish with Ascending. One malformed element fails the whole
 * document; only a table's entry whose code is not a currency code is left out, with a note in
 * Skipped.
 */
#include "service/sources/NbpTables.h"

#include <algorithm>
#include <cmath>

#include "service/sources/DocumentLimits.h"
#include "service/sources/SourceText.h"

namespace RateService {

namespace {

using nlohmann::json;

constexpr double GramsPerTroyOunce = 31.1034768;

// A reply is an array of days; a day saved on its own may be the object alone.
TResult<json> ReadDays(std::string_view body, const char* what) {
  // Wrapping a lone object in an array of one lets both parsers run the same loop. As an empty
  // array is refused, a successful result holds at least one element.
  json root = TARVO_TRY_VALUE(ReadJson(body, TDocumentLimits()));
  if (root.is_object()) return json::array({std::move(root)});
  if (!root.is_array()) return Failure(std::string("not ") + what + ": the JSON document is not an array");
  if (root.empty()) return Failure("the document holds no day of rates");
  return root;
}

// A member that must be a text.
TResult<std::string> TextOf(const json& object, const char* name, const std::string& where) {
  const auto found = object.find(name);
  if (found == object.end()) return Failure(where + " has no \"" + name + "\"");
  if (!found->is_string()) return Failure(where + ": \"" + name + "\" is not a text");
  return found->get<std::string>();
}

// A member that must be a number.
TResult<double> NumberOf(const json& object, const char* name, const std::string& where) {
  const auto found = object.find(name);
  if (found == object.end()) return Failure(where + " has no \"" + name + "\"");
  if (!found->is_number() || found->is_boolean()) return Failure(where + ": \"" + name + "\" is not a number");
  return found->get<double>();
}

// Zlotys per unit as units per zloty. A price that is no positive number
// stays as it is, for the day's checks to refuse with its own value.
double PerZloty(double zlotys) { return zlotys > 0 ? 1.0 / zlotys : zlotys; }

TResult<TDayRates> ReadTable(const json& table) {
  if (!table.is_object()) return Failure("a table that is not an object");
  TDayRates day;
  day.Base = "PLN";
  day.Date = TARVO_TRY_VALUE(TextOf(table, "effectiveDate", "a table"));
  // Built once the date is known, so that every later error in this table names its day.
  const std::string where = "the table of " + QuotedForError(day.Date);
  const auto rates = table.find("rates");
  if (rates == table.end() || !rates->is_array()) return Failure(where + " has no array of rates");
  for (const json& rate : *rates) {
    if (!rate.is_object()) return Failure(where + " holds a rate that is not an object");
    // Both members are read before the code is judged: an entry with an unusable code but no
    // numeric "mid" still fails the table instead of being skipped.
    const std::string code = TARVO_TRY_VALUE(TextOf(rate, "code", "a rate of " + where));
    const double mid = TARVO_TRY_VALUE(NumberOf(rate, "mid", QuotedForError(code) + " in " + where));
    if (!IsCurrencyCode(code)) {
      day.Skipped.push_back(NotACodeNote(code));
      continue;
    }
    // A mid of 3.9251 is stored as 1 / 3.9251, about 0.25477 units per zloty. emplace leaves an
    // existing entry alone and reports false, which turns a repeated code into an error where the
    // first value would otherwise win silently.
    if (!day.Rates.emplace(code, PerZloty(mid)).second)
      return Failure(QuotedForError(code) + " appears twice in " + where);
  }
  return day;
}

TRateDocument Ascending(TRateDocument document) {
  // Dates compare as text, which is day order for YYYY-MM-DD. Being stable, the sort keeps days of
  // the same date in the order of the document.
  std::stable_sort(document.Days.begin(), document.Days.end(),
                   [](const TDayRates& a, const TDayRates& b) { return a.Date < b.Date; });
  return document;
}

}  // namespace

TResult<TRateDocument> ParseNbpTables(std::string_view body) {
  const json tables = TARVO_TRY_VALUE(ReadDays(body, "a table of the bank's rates"));
  TRateDocument document;
  for (const json& table : tables) document.Days.push_back(TARVO_TRY_VALUE(ReadTable(table)));
  return Ascending(std::move(document));
}

TResult<TRateDocument> ParseNbpGold(std::string_view body) {
  const json prices = TARVO_TRY_VALUE(ReadDays(body, "the bank's gold prices"));
  TRateDocument document;
  for (const json& price : prices) {
    if (!price.is_object()) return Failure("a gold price that is not an object");
    TDayRates day;
    day.Base = "PLN";
    day.Date = TARVO_TRY_VALUE(TextOf(price, "data", "a gold price"));
    const double perGram = TARVO_TRY_VALUE(NumberOf(price, "cena", "the gold price of " + QuotedForError(day.Date)));
    // The price is scaled to the ounce before it is inverted: 306.34 a gram is about 9528.24 an
    // ounce, stored as about 0.00010495 ounces per zloty.
    day.Rates.emplace("XAU", PerZloty(perGram * GramsPerTroyOunce));
    document.Days.push_back(std::move(day));
  }
  return Ascending(std::move(document));
}

}  // namespace RateService
