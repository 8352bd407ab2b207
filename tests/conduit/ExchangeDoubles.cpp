/*
 * Stands in for the rate download and the printed report: a test puts its own work into Download,
 * and the report records the memory it was given. The variables are shared, so Reset belongs
 * before each test.
 */
#include "ExchangeDoubles.h"

#include <stdexcept>

#include "conduit/RateRequest.h"
#include "conduit/YieldThread.h"
#include "conduit/svr_unit1.h"
#include "platform/hotsync/SyncHost.h"

namespace ExchangeDoubles {

std::function<void()> Download;
bool PrintThrows = false;
int RefreshCalls = 0;
int PrintCalls = 0;
std::vector<uint8_t> PrintedTable;
std::vector<uint8_t> PrintedControl;
std::size_t CallsBeforePrint = 0;

void Reset() {
  Download = nullptr;
  PrintThrows = false;
  RefreshCalls = PrintCalls = 0;
  PrintedTable.clear();
  PrintedControl.clear();
  CallsBeforePrint = 0;
}

}  // namespace ExchangeDoubles

using namespace ExchangeDoubles;

// The keep-alive runs even when Download is empty, so a refresh without an event still has its
// window.
void RefreshRates() {
  ++RefreshCalls;
  Yield* keepAlive = StartKeepAlive();
  if (Download) Download();
  StopKeepAlive(keepAlive);
}

void StartRateRequest(const std::string&) {}

void TForm1::PrintRateReport() {
  ++PrintCalls;
  // The snapshot is taken before the throw, so a failing print leaves its record too.
  CallsBeforePrint = SyncHost::Calls().size();
  PrintedTable.assign(RateTable, RateTable + RateTableSize);
  PrintedControl.assign(ControlRecord, ControlRecord + ControlRecordSize);
  if (PrintThrows) throw std::runtime_error("printer failed");
}
