// The rate service's view of its upstream sources: fetching a document,
// reading the two published formats, checking a document before it may
// touch the store, and the table of currencies that were replaced.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RateService {

// One published day of one source: units of each currency per one unit of
// Base.
struct TDayRates {
  std::string Date;  // YYYY-MM-DD
  std::string Base;  // three-letter code, e.g. "EUR"
  std::map<std::string, double> Rates;
};

// A whole document: one day (a daily file, a JSON reply) or many (the
// history file), ascending by date.
struct TRateDocument {
  std::vector<TDayRates> Days;
};

struct TParseResult {
  std::optional<TRateDocument> Document;  // set on success
  std::string Error;                      // one line, set on failure
};

// The euro reference rates' XML (daily file or history file).
TParseResult ParseEcbXml(std::string_view body);
// The same XML one day at a time, for a history file that as a whole
// document would take several times its size in memory: each day is handed
// to onDay as it is read, in the file's order, and onDay returns "" to go
// on or a reason to stop, which is then the result. "" when every day was
// read and taken; NotInPublishedShape when the document is not laid out as
// the published files are (ParseEcbXml then reads it, or says why not).
extern const char* const NotInPublishedShape;
std::string ReadEcbXmlDays(std::string_view body, const std::function<std::string(TDayRates&)>& onDay);
// The common JSON form {"base": "USD", "timestamp": N or "date": "YYYY-MM-DD", "rates": {...}}.
TParseResult ParseJsonRates(std::string_view body);
// Empty when the document is fit to import; otherwise one line saying why not.
std::string ValidateDocument(const TRateDocument& document);
// The checks of one day alone (all of ValidateDocument's but "no day twice").
std::string ValidateDay(const TDayRates& day);

// Fetching: http:// and https:// URLs, file:// URLs, or a plain path. A
// file has validators too (its size and modification time), so an
// unchanged file is NotModified like an unchanged web document.
struct TFetchState {
  std::string ETag;
  std::string LastModified;
};
struct TFetchOptions {
  std::string CaFile;  // trust these certificates instead of the system's
  long TimeoutSeconds = 60;
  std::size_t MaxBytes = std::size_t{64} << 20;
  std::string ApiKey;  // never logged, never part of an error text
};
enum class TFetchOutcome { Fetched, NotModified, Failed };
struct TFetchResult {
  TFetchOutcome Outcome = TFetchOutcome::Failed;
  std::string Body;   // when Fetched
  std::string Error;  // when Failed: one line
  TFetchState State;  // validators to send next time
};
TFetchResult Fetch(const std::string& source, const TFetchState& previous, const TFetchOptions& options);

// A currency of the handheld's list that was replaced: from Since on, one
// unit of Successor is UnitsPerSuccessor units of Code.
struct TSuccession {
  std::string Code;
  std::string Successor;
  std::string Since;  // YYYY-MM-DD
  double UnitsPerSuccessor;
};
const std::vector<TSuccession>& Successions();
// Adds to ratesInBase (units per one base unit, for that date) every
// replaced currency whose change is on or before date, whose successor is
// present and which is itself absent (a source's own value wins).
void AddReplacedCurrencies(const std::string& date, std::map<std::string, double>& ratesInBase);
// The same for rates in base, which is then present at 1 whether or not the
// map holds it: the euro's legacy currencies follow from rates in EUR.
void AddReplacedCurrencies(const std::string& date, const std::string& base,
                           std::map<std::string, double>& ratesInBase);

}  // namespace RateService
