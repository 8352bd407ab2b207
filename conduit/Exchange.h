// The HotSync exchange that OpenConduit runs, and the two pieces of work it
// hands off: the rate download and the printed report.
#ifndef TARVOPALM_EXCHANGE_H
#define TARVOPALM_EXCHANGE_H

#include <stdint.h>

#include "conduit/SyncDecl.h"

class TExchangeParts {
public:
  virtual ~TExchangeParts() = default;
  // Downloads the rates the control record asks for into the rate table and
  // the control record, leaving the outcome in the refresh status.
  virtual void RefreshRates() = 0;
  // Shows the print dialog and prints the report of the current form.
  virtual void PrintRateReport() = 0;
};

// The conduit's own parts: the HTTP download and the printer.
TExchangeParts& ConduitParts();

// One whole HotSync exchange with the given parts, as OpenConduit answers
// it: every handle and the form are released whatever happens, and nothing
// is thrown (a platform failure is ConduitPlatformFailure).
int32_t RunHotSync(TProgressFn progress, TExchangeParts& parts) noexcept;

#endif
