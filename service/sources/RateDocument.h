// What a source's document holds once it is read: days of rates, each in
// the base currency the source publishes in.
#ifndef TARVOPALM_SERVICE_RATEDOCUMENT_H
#define TARVOPALM_SERVICE_RATEDOCUMENT_H

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace RateService {

// One published day of one source: units of each currency per one unit of
// Base.
struct TDayRates {
  std::string Date;  // YYYY-MM-DD
  std::string Base;  // three-letter code, e.g. "EUR"
  std::map<std::string, double> Rates;
  // What the reader left out of Rates and why, one line each: keys that
  // are no currency code ("key 'VEF_BLKMKT' is not a currency code").
  std::vector<std::string> Skipped = {};
};

// A whole document: one day (a daily file, a JSON reply) or many (the
// history file), ascending by date.
struct TRateDocument {
  std::vector<TDayRates> Days;
};

// Reads a whole document; the error says why it is not one.
using TDocumentParser = TResult<TRateDocument> (*)(std::string_view body);

// A reader that hands a long document over one day at a time, so that it
// is never held whole. It stops at the first error onDay returns, which is
// then its own. Declined: the document is not laid out the way the reader
// takes apart a day at a time (though it may well be good); the source's
// whole-document parser then reads it, or says what is wrong with it.
enum class TReadByDay { Read, Declined };
using TDayHandler = std::function<TResult<void>(TDayRates&)>;
using TDayReader = TResult<TReadByDay> (*)(std::string_view body, const TDayHandler& onDay);

}  // namespace RateService

#endif
