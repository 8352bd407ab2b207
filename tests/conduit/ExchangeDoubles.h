// Doubles behind the two pieces of work the exchange hands off: the rate
// download and the printed report. They stand in for their units at link
// time and record what the exchange let them see.
#ifndef TARVOPALM_TESTS_EXCHANGEDOUBLES_H
#define TARVOPALM_TESTS_EXCHANGEDOUBLES_H

#include <functional>
#include <vector>

#include "conduit/HandheldData.h"

namespace ExchangeDoubles {

// What the download does inside RefreshRates, between the keep-alive
// thread's start and stop. Empty: the download ends without any event.
extern std::function<void()> Download;
// Thrown out of PrintRateReport when set, as a failing printer would.
extern bool PrintThrows;

extern int RefreshCalls;
extern int PrintCalls;
// The rate table and control record as the report saw them.
extern std::vector<uint8_t> PrintedTable;
extern std::vector<uint8_t> PrintedControl;
// How many Sync Manager calls had been made when the report began.
extern std::size_t CallsBeforePrint;

void Reset();

}  // namespace ExchangeDoubles

#endif
