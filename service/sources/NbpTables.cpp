#include "service/sources/NbpTables.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "service/sources/DocumentLimits.h"
#include "service/sources/SourceText.h"

namespace RateService {

namespace {

using nlohmann::json;

constexpr double GramsPerTroyOunce = 31.1034768;

// The API's XML layout, asked for with ?format=xml: its root element names
// what it holds.
std::optional<std::string> XmlKind(std::string_view body) {
  const std::size_t first = body.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first == std::string_view::npos || body[first] != '<') return std::nullopt;
  if (body.find("<ArrayOfExchangeRatesTable") != std::string_view::npos ||
      body.find("<ExchangeRatesTable") != std::string_view::npos)
    return std::string("the bank's tables in its XML layout, not in JSON (ask with ?format=json)");
  if (body.find("<ArrayOfCenaZlota") != std::string_view::npos || body.find("<CenaZlota") != std::string_view::npos)
    return std::string("the bank's gold prices in its XML layout, not in JSON (ask with ?format=json)");
  if (body.substr(first, 5) == "<?xml") return std::string("an XML document, not the JSON of the bank's web API");
  return std::nullopt;
}

// A reply is an array of days; a day saved on its own may be the object alone.
TResult<json> ReadDays(std::string_view body, const char* what) {
  if (const std::optional<std::string> xml = XmlKind(body)) return Failure(*xml);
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

// What one element of a reply is, in words, with its number and day where
// it has them: "a table B (020/B/NBP/2024 of 2024-05-15)", "a gold price
// (of 2024-05-21)"; empty for none of the API's kinds.
std::string KindOf(const json& element) {
  if (!element.is_object()) return "";
  const auto text = [&](const char* name) {
    const auto found = element.find(name);
    return found != element.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  if (element.contains("cena") && element.contains("data")) return "a gold price (of " + QuotedForError(text("data")) + ")";
  const std::string table = text("table");
  if (table.empty()) return "";
  const std::string of = " (" + QuotedForError(text("no")) + " of " + QuotedForError(text("effectiveDate")) + ")";
  if (table == "C") return "a table C of buy and sell rates" + of;
  if (table == "A" || table == "B") return "a table " + table + of;
  return "a table " + QuotedForError(table) + of;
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

// Tables of one letter, each refused whole when it is of another kind.
TResult<TRateDocument> ParseTables(std::string_view body, const std::string& letter) {
  const std::string expected = "a table " + letter;
  const json tables = TARVO_TRY_VALUE(ReadDays(body, "a table of the bank's rates"));
  TRateDocument document;
  for (const json& table : tables) {
    const std::string kind = KindOf(table);
    if (!kind.empty() && kind.compare(0, expected.size() + 1, expected + " ") != 0)
      return Failure(kind + ", not " + expected);
    document.Days.push_back(TARVO_TRY_VALUE(ReadTable(table)));
  }
  return Ascending(std::move(document));
}

}  // namespace

TResult<TRateDocument> ParseNbpTableA(std::string_view body) { return ParseTables(body, "A"); }

TResult<TRateDocument> ParseNbpTableB(std::string_view body) { return ParseTables(body, "B"); }

TResult<TRateDocument> ParseNbpGold(std::string_view body) {
  const json prices = TARVO_TRY_VALUE(ReadDays(body, "the bank's gold prices"));
  TRateDocument document;
  for (const json& price : prices) {
    if (!price.is_object()) return Failure("a gold price that is not an object");
    if (const std::string kind = KindOf(price); !kind.empty() && kind.rfind("a gold price", 0) != 0)
      return Failure(kind + ", not the bank's gold price");
    TDayRates day;
    day.Base = "PLN";
    day.Date = TARVO_TRY_VALUE(TextOf(price, "data", "a gold price"));
    const double perGram = TARVO_TRY_VALUE(NumberOf(price, "cena", "the gold price of " + QuotedForError(day.Date)));
    day.Rates.emplace("XAU", PerZloty(perGram * GramsPerTroyOunce));
    document.Days.push_back(std::move(day));
  }
  return Ascending(std::move(document));
}

}  // namespace RateService
