#include "conduit/HandheldData.h"

#include <cstring>

#include "platform/base/Bytes.h"

uint8_t RateTable[RateTableSize];
uint8_t ControlRecord[ControlRecordSize];

uint32_t ReverseLong(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

// The handheld keeps a double's eight bytes in the reverse of the desktop's
// (little-endian) order.
void RateToHandheld(double rate, uint8_t* destination) {
  uint8_t bytes[8];
  std::memcpy(bytes, &rate, 8);
  for (int i = 0; i < 8; ++i) destination[i] = bytes[7 - i];
}

double RateFromHandheld(const uint8_t* source) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = source[7 - i];
  double rate;
  std::memcpy(&rate, bytes, 8);
  return rate;
}

uint32_t PackStamp(const TStampFields& f) {
  // Unsigned arithmetic modulo 2^32 with no masking: a field too wide for
  // its place carries into the one above.
  return (uint32_t)(f.Year - 1980u) * (1u << 25) + (uint32_t)f.Month * (1u << 21) +
         (uint32_t)f.Day * (1u << 16) + (uint32_t)f.Hour * (1u << 11) + (uint32_t)f.Minute * (1u << 5) +
         (uint32_t)(f.Second / 2);
}

TStampFields UnpackStamp(uint32_t stamp) {
  TStampFields f;
  f.Year = (stamp >> 25) + 1980;
  f.Month = (stamp >> 21) & 0x0F;
  f.Day = (stamp >> 16) & 0x1F;
  f.Hour = (stamp >> 11) & 0x1F;
  f.Minute = (stamp >> 5) & 0x3F;
  f.Second = (stamp & 0x1F) * 2;
  return f;
}

TStampFields UnpackQueryDate(uint16_t queryDate) {
  TStampFields f = UnpackStamp((uint32_t)queryDate << 16);
  f.Hour = f.Minute = f.Second = 0;
  return f;
}

uint16_t ReadFlags(const uint8_t* control) {
  return Bytes::ReadLittleEndian16(control + FlagsOffset);
}

void WriteFlags(uint8_t* control, uint16_t flags) {
  Bytes::WriteLittleEndian16(control + FlagsOffset, flags);
}

uint16_t ReadBasisIndex(const uint8_t* control) {
  return Bytes::ReadLittleEndian16(control + BasisIndexOffset);
}

uint16_t ReadQueryDate(const uint8_t* control) {
  return Bytes::ReadBigEndian16(control + QueryDateOffset);
}

uint32_t ReadStamp(const uint8_t* field) {
  return Bytes::ReadBigEndian32(field);
}

void WriteStamp(uint8_t* field, uint32_t stamp) {
  Bytes::WriteBigEndian32(field, stamp);
}

void ClearFlagBits(uint8_t* control, uint8_t bits) {
  // Only byte 0 carries defined bits; rewriting the flags as one 16-bit
  // number leaves byte 1 at 0.
  WriteFlags(control, static_cast<uint16_t>(ReadFlags(control) & static_cast<uint8_t>(~bits)));
}

bool EntrySelected(const uint8_t* entry) {
  return entry[EntrySelectionOffset] != 0 || entry[EntrySelectionOffset + 1] != 0;
}
