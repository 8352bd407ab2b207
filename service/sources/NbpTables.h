// The National Bank of Poland's published rates, in the JSON of its web
// API: the tables of middle rates (table A every business day, table B of
// the less traded currencies every Wednesday) and the price of gold. An
// address of the API answers one day or, for a date range, several:
//   [{"table": "A", "no": "097/A/NBP/2024", "effectiveDate": "2024-05-21",
//     "rates": [{"currency": "dolar amerykański", "code": "USD", "mid": 3.9251}, ...]}, ...]
//   [{"data": "2024-05-21", "cena": 306.34}, ...]
// "mid" is zlotys per one unit of the currency, "cena" zlotys per gram of
// fine gold. Both read into rates per one zloty, the days ascending. Each
// address answers one kind of document: one of another kind (a table B,
// or a table C of buy and sell rates, where a table A belongs; a table
// where the gold price belongs; the API's XML layout) is refused with a
// line that names what it is.
#ifndef TARVOPALM_SERVICE_NBPTABLES_H
#define TARVOPALM_SERVICE_NBPTABLES_H

#include <string_view>

#include "service/sources/RateDocument.h"

namespace RateService {

// Tables A, or tables B (an array of tables, or one table alone); gold as
// XAU, the troy ounce.
TResult<TRateDocument> ParseNbpTableA(std::string_view body);
TResult<TRateDocument> ParseNbpTableB(std::string_view body);
TResult<TRateDocument> ParseNbpGold(std::string_view body);

}  // namespace RateService

#endif
