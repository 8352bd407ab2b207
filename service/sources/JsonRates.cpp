/*
 * Reads one JSON reply into a document of exactly one day and returns a Failure at the first
 * member that does not fit. The order of the checks matters: a reply that reports its own failure
 * is caught before the base, the date and the rates are looked for, so the service's reason is not
 * hidden behind a missing base. Rates need only be numbers here; a zero or negative one is passed
 * on unchanged.
 */
#include "service/sources/JsonRates.h"

#include <cmath>

#include "service/sources/Calendar.h"
#include "service/sources/DocumentLimits.h"
#include "service/sources/SourceText.h"

namespace RateService {

TResult<TRateDocument> ParseJsonRates(std::string_view body) {
  const nlohmann::json json = TARVO_TRY_VALUE(ReadJson(body, TDocumentLimits()));
  if (!json.is_object()) return Failure("the JSON document is not an object");

  // Services that fail say so in the document itself.
  if (const auto success = json.find("success"); success != json.end() && success->is_boolean() && !success->get<bool>()) {
    std::string info;
    if (const auto error = json.find("error"); error != json.end()) {
      if (error->is_string()) info = error->get<std::string>();
      else if (error->is_object() && error->contains("info") && (*error)["info"].is_string()) info = (*error)["info"].get<std::string>();
      else if (error->is_object() && error->contains("type") && (*error)["type"].is_string()) info = (*error)["type"].get<std::string>();
    }
    return Failure("the source reports a failure" + (info.empty() ? std::string() : ": " + QuotedForError(info)));
  }

  TDayRates day;
  const auto base = json.find("base");
  if (base == json.end() || !base->is_string()) return Failure("the JSON document has no base currency");
  day.Base = base->get<std::string>();

  // A date wins over a timestamp, and one of the wrong type fails the document instead of falling
  // back to the timestamp.
  if (const auto date = json.find("date"); date != json.end()) {
    if (!date->is_string()) return Failure("the JSON document's date is not a text");
    day.Date = date->get<std::string>();
  } else if (const auto timestamp = json.find("timestamp"); timestamp != json.end()) {
    if (!timestamp->is_number() || timestamp->is_boolean()) return Failure("the JSON document's timestamp is not a number");
    const double seconds = timestamp->get<double>();
    // The bound must come before the cast below, since converting a double that std::int64_t
    // cannot hold is undefined. Rounding down keeps times before 1970 on their own day: -0.5
    // becomes -1, not 0.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) return Failure("the JSON document's timestamp is out of range");
    day.Date = DateOfUnixTime(static_cast<std::int64_t>(std::floor(seconds)));
  } else {
    return Failure("the JSON document has neither a date nor a timestamp");
  }

  const auto rates = json.find("rates");
  if (rates == json.end() || !rates->is_object()) return Failure("the JSON document has no rates object");
  // The value is checked before the code, so a non-number fails the document even under a key that
  // would only be skipped.
  for (const auto& [code, value] : rates->items()) {
    if (!value.is_number() || value.is_boolean())
      return Failure("the rate of " + QuotedForError(code) + " is not a number");
    if (IsCurrencyCode(code)) day.Rates.emplace(code, value.get<double>());
    else day.Skipped.push_back(NotACodeNote(code));
  }

  TRateDocument document;
  document.Days.push_back(std::move(day));
  return document;
}

}  // namespace RateService
