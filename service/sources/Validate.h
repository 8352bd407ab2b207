// The checks a document passes before any of it reaches the store: first
// the document as a whole, then each day of it for its source.
#ifndef TARVOPALM_SERVICE_VALIDATE_H
#define TARVOPALM_SERVICE_VALIDATE_H

#include "service/sources/RateDocument.h"
#include "service/sources/RateSources.h"

namespace RateService {

// A document fit to read: at least one day, each a real date from
// 1999-01-01 to tomorrow, none twice, each in a base that is a currency
// code. One that fails is refused whole.
TResult<void> ValidateDocument(const TRateDocument& document);
// The same checks of one day alone (all but "no day twice").
TResult<void> ValidateDate(const TDayRates& day);

// What a day is checked against: the source's latest stored day before it,
// and its latest refused day between that one and this (a move that the
// next day confirms is taken as the source's own). Either may be null.
struct TDayBefore {
  const TDayRates* Stored = nullptr;
  const TDayRates* Refused = nullptr;
};

// Whether a day of source is fit to be stored, or why not:
// - in the source's base (the one its format implies), or, for a source
//   whose documents name their base, holding that base at 1 or the euro;
// - every rate finite and from 1e-9 to 1e12 units per unit of the base;
// - at least the source's fewest of the handheld's currencies, and, when
//   the day before lies within a month, at least half as many as it
//   carried, and no currency moved tenfold or more since then unless it
//   was replaced or redenominated between the two days.
TResult<void> CheckDay(const TRateSource& source, const TDayRates& day, const TDayBefore& before);

// Whether code is one of the handheld's currencies or the successor that
// serves one: what the counts of a day's currencies count.
bool ServesTheHandheld(const std::string& code);

}  // namespace RateService

#endif
