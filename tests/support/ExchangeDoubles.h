// Doubles behind the two pieces of work the exchange hands off: the rate
// download and the printed report. They record what the exchange let them
// see.
#ifndef TARVOPALM_TESTS_EXCHANGEDOUBLES_H
#define TARVOPALM_TESTS_EXCHANGEDOUBLES_H

#include <functional>
#include <vector>

#include "conduit/Exchange.h"
#include "conduit/HandheldData.h"

class TExchangeDoubles : public TExchangeParts {
public:
  void RefreshRates() override;
  void PrintRateReport() override;

  // What the download does, between the keep-alive thread's start and
  // stop. Empty: the download ends without any event.
  std::function<void()> Download;
  // Thrown out of PrintRateReport when set, as a failing printer would.
  bool PrintThrows = false;

  int RefreshCalls = 0;
  int PrintCalls = 0;
  // The rate table and control record as the report saw them.
  std::vector<uint8_t> PrintedTable;
  std::vector<uint8_t> PrintedControl;
  // How many Sync Manager calls had been made when the report began.
  std::size_t CallsBeforePrint = 0;
};

#endif
