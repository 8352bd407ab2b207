/*
 * Runs a test's callback between keep-alive start and stop, and snapshots the global tables when a
 * report is asked for.
 */
#include "support/ExchangeDoubles.h"

#include <stdexcept>

#include "conduit/YieldThread.h"
#include "hotsync/SyncHost.h"

void TExchangeDoubles::RefreshRates() {
  ++RefreshCalls;
  Yield* keepAlive = StartKeepAlive();
  if (Download) Download();
  StopKeepAlive(keepAlive);
}

void TExchangeDoubles::PrintRateReport() {
  ++PrintCalls;
  CallsBeforePrint = SyncHost::Calls().size();
  PrintedTable.assign(RateTable, RateTable + RateTableSize);
  PrintedControl.assign(ControlRecord, ControlRecord + ControlRecordSize);
  // Thrown last, so a failed print still leaves its count and copies.
  if (PrintThrows) throw std::runtime_error("printer failed");
}
