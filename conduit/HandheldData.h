// The handheld database TarvoPalmDB as the conduit sees it: the rate table
// at the start of record 0, the control record at the start of record 11,
// the packed stamp, and the currency list that ties table positions to
// currencies. Both structures are held as byte images in the handheld's
// byte order; each field is converted where it is used.
#ifndef TARVOPALM_HANDHELDDATA_H
#define TARVOPALM_HANDHELDDATA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "conduit/Currencies.h"

constexpr std::size_t RateEntrySize = 14;
constexpr std::size_t RateTableSize = CurrencyCount * RateEntrySize;  // 2324
constexpr std::size_t ControlRecordSize = 10;

constexpr int RecordCount = 12;          // records 0 to 11
constexpr int RateTableRecord = 0;
constexpr int ControlRecordRecord = 11;
constexpr std::size_t RecordBufferSize = 5000;

// Rate entry fields (offsets inside one 14-byte entry).
constexpr std::size_t EntrySelectionOffset = 0;  // 2 bytes, tested against 0 only
constexpr std::size_t EntryStampOffset = 2;      // packed stamp, most significant byte first
constexpr std::size_t EntryRateOffset = 6;       // IEEE double, most significant byte first

// Control record fields.
constexpr std::size_t FlagsOffset = 0;       // 16-bit, least significant byte first
constexpr std::size_t UpdateStampOffset = 2; // packed stamp, most significant byte first
constexpr std::size_t BasisIndexOffset = 6;  // 16-bit, least significant byte first
constexpr std::size_t QueryDateOffset = 8;   // 16-bit, most significant byte first

// Bits of byte 0 of the request flags.
constexpr uint8_t RefreshBits = 0x90;
constexpr uint8_t RefreshKeptBit = 0x80;
constexpr uint8_t DatedRequestBit = 0x40;
constexpr uint8_t PrintRequestBit = 0x20;
constexpr uint8_t ResultFieldMask = 0x3F;
constexpr uint8_t ResultRatesStored = 3;

// The library-wide images, valid between the exchange's read of the
// records and the next exchange.
extern uint8_t RateTable[RateTableSize];
extern uint8_t ControlRecord[ControlRecordSize];

// Byte order conversions between the handheld's form and the desktop's.
uint32_t ReverseLong(uint32_t value);
void RateToHandheld(double rate, uint8_t* destination);
double RateFromHandheld(const uint8_t* source);

// Packed stamp: (year-1980)<<25 | month<<21 | day<<16 | hour<<11 | minute<<5 | second/2.
struct TStampFields {
  unsigned Year, Month, Day, Hour, Minute, Second;
};
uint32_t PackStamp(const TStampFields& fields);
TStampFields UnpackStamp(uint32_t stamp);

// Query date: the upper half of a packed stamp (year-1980 in bits 15-9,
// month in 8-5, day in 4-0), given in desktop order.
TStampFields UnpackQueryDate(uint16_t queryDate);

// Field access on the images. Multi-byte fields are read in their stored order.
uint16_t ReadFlags(const uint8_t* control);          // least significant byte first
void WriteFlags(uint8_t* control, uint16_t flags);   // least significant byte first
uint16_t ReadBasisIndex(const uint8_t* control);     // least significant byte first
uint16_t ReadQueryDate(const uint8_t* control);      // most significant byte first
// A packed stamp field: the stored bytes (most significant first) as the
// desktop-order stamp value, and back.
uint32_t ReadStamp(const uint8_t* field);
void WriteStamp(uint8_t* field, uint32_t stamp);

// Clears bits of byte 0 of the request flags; the flags are rewritten as a
// 16-bit number, so byte 1 becomes 0.
void ClearFlagBits(uint8_t* control, uint8_t bits);

inline uint8_t* RateEntry(uint8_t* table, int index) { return table + RateEntrySize * index; }
inline const uint8_t* RateEntry(const uint8_t* table, int index) { return table + RateEntrySize * index; }
bool EntrySelected(const uint8_t* entry);

#endif
