// The checks a document passes before any of it reaches the store.
#ifndef TARVOPALM_SERVICE_VALIDATE_H
#define TARVOPALM_SERVICE_VALIDATE_H

#include "service/sources/RateDocument.h"

namespace RateService {

// The error says why the document is not fit to import.
TResult<void> ValidateDocument(const TRateDocument& document);
// The checks of one day alone (all of ValidateDocument's but "no day twice").
TResult<void> ValidateDay(const TDayRates& day);

}  // namespace RateService

#endif
