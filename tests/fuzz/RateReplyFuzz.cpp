// Fuzzes the reply parsing: the first 21 bytes select currencies (one bit
// each), the rest is the reply body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"

// Selects currencies from the leading bytes, parses the rest as a reply under a fixed time, and
// compares the global table and control record with copies taken just before the parse. A reply
// refused for too large a date number must have changed neither. After any other result the flags
// must say that rates were stored, unselected entries must be byte for byte as before, and a
// selected entry must hold a finite rate with a stamp that fits it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t SelectionBytes = (CurrencyCount + 7) / 8;
  if (size < SelectionBytes) return 0;
  std::memset(RateTable, 0, sizeof RateTable);
  for (int i = 0; i < CurrencyCount; ++i) RateEntry(RateTable, i)[1] = (data[i / 8] >> (i % 8)) & 1;
  std::memset(ControlRecord, 0xA5, sizeof ControlRecord);
  uint8_t table[RateTableSize], control[ControlRecordSize];
  std::memcpy(table, RateTable, sizeof table);
  std::memcpy(control, ControlRecord, sizeof control);

  const std::string_view body(reinterpret_cast<const char*>(data + SelectionBytes), size - SelectionBytes);
  const TReplyParse result = ParseRateReply(body, TStampFields{2024, 1, 2, 3, 4, 5});

  if (result == TReplyParse::DateNumberTooLarge) {
    if (std::memcmp(table, RateTable, sizeof table) != 0 || std::memcmp(control, ControlRecord, sizeof control) != 0)
      std::abort();
    return 0;
  }
  // The flags keep bit 7 and hold the result 3; byte 1 is 0.
  if (ReadFlags(ControlRecord) != (ReadFlags(control) & RefreshKeptBit) + ResultRatesStored) std::abort();
  for (int i = 0; i < CurrencyCount; ++i) {
    const uint8_t* entry = RateEntry(RateTable, i);
    if (!EntrySelected(entry)) {
      if (std::memcmp(entry, table + RateEntrySize * i, RateEntrySize) != 0) std::abort();
      continue;
    }
    const double rate = RateFromHandheld(entry + EntryRateOffset);
    const uint32_t stamp = ReadStamp(entry + EntryStampOffset);
    if (rate != rate || rate - rate != 0) std::abort();  // never NaN or infinite
    // An entry without a positive rate must carry no stamp; a positive rate carries the stamp of
    // the control record.
    if (rate <= 0 && stamp != 0) std::abort();
    if (rate > 0 && stamp != ReadStamp(ControlRecord + UpdateStampOffset)) std::abort();
  }
  return 0;
}
