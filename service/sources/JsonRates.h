// The JSON form most exchange-rate web services share:
//   {"base": "USD", "timestamp": 1700000000, "rates": {"EUR": 0.92, ...}}
// with "date": "YYYY-MM-DD" in place of, or beside, the timestamp (the
// date then names the day; a timestamp is UTC). One day per document.
#ifndef TARVOPALM_SERVICE_JSONRATES_H
#define TARVOPALM_SERVICE_JSONRATES_H

#include <string_view>

#include "service/sources/RateDocument.h"

namespace RateService {

TResult<TRateDocument> ParseJsonRates(std::string_view body);

}  // namespace RateService

#endif
