// The euro reference rates as the central bank publishes them, in its XML:
// the daily file (one day) and the history file (every day since 1999,
// newest first). Rates are units per euro.
#ifndef TARVOPALM_SERVICE_ECBXML_H
#define TARVOPALM_SERVICE_ECBXML_H

#include <string_view>

#include "service/sources/RateDocument.h"

namespace RateService {

// The whole document, its days ascending.
TResult<TRateDocument> ParseEcbXml(std::string_view body);
// A day at a time, in the file's order: a history file as one tree would
// take several times its size in memory. Declines a document that is not
// laid out as the published files are.
TResult<TReadByDay> ReadEcbXmlDays(std::string_view body, const TDayHandler& onDay);
// The whole document parsed as one tree, whatever its shape, in its own
// order: what the two above must agree with.
TResult<TRateDocument> ParseEcbXmlWhole(std::string_view body);

}  // namespace RateService

#endif
