/*
 * Pins the byte layout shared by the desktop and the handheld: doubles, packed date stamps, the
 * control record's fields and the currency list. Conversions are compared with literal bytes or
 * values rather than just with their own inverse, so a matching mistake in both directions still
 * shows. The tests share no changing state, since they work on local buffers and constant tables.
 * Byte order within the control record is mixed: the basis index and the flags have their low byte
 * first, the query date its high byte first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "conduit/HandheldData.h"

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, std::size_t n) { return std::vector<uint8_t>(p, p + n); }

TEST(HandheldData, RatesInHandheldByteOrder) {
  struct Case {
    double Rate;
    std::vector<uint8_t> Stored;
  } const cases[] = {
      {1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {27.5, {0x40, 0x3B, 0x80, 0, 0, 0, 0, 0}},
      {1.0825, {0x3F, 0xF1, 0x51, 0xEB, 0x85, 0x1E, 0xB8, 0x52}},
  };
  for (const Case& c : cases) {
    uint8_t stored[8];
    RateToHandheld(c.Rate, stored);
    EXPECT_EQ(Bytes(stored, 8), c.Stored) << c.Rate;
    // Equality is exact because the eight bytes are the whole IEEE double, sign and exponent
    // first. 27.5 is 1.71875 * 2^4 and gives 40 3B 80; 1.0825 has no exact binary form but still
    // comes back bit for bit.
    EXPECT_EQ(RateFromHandheld(c.Stored.data()), c.Rate);
  }
}

TEST(HandheldData, StampTakenApartAndPutTogether) {
  // 5 March 2003, 14:07:30, stored 2E 65 70 EF.
  const uint8_t stored[4] = {0x2E, 0x65, 0x70, 0xEF};
  uint32_t desktop;
  std::memcpy(&desktop, stored, 4);
  const uint32_t stamp = ReverseLong(desktop);
  EXPECT_EQ(stamp, 0x2E6570EFu);
  EXPECT_EQ(ReverseLong(stamp), desktop);
  EXPECT_EQ(ReadStamp(stored), stamp);

  // The high half 0x2E65 holds the years since 1980 in seven bits, the month in four and the day
  // in five: 23, 3, 5. The low half 0x70EF holds the hour, the minute and half the seconds: 14, 7,
  // 15.
  const TStampFields f = UnpackStamp(stamp);
  EXPECT_EQ(f.Year, 2003u);
  EXPECT_EQ(f.Month, 3u);
  EXPECT_EQ(f.Day, 5u);
  EXPECT_EQ(f.Hour, 14u);
  EXPECT_EQ(f.Minute, 7u);
  EXPECT_EQ(f.Second, 30u);
  EXPECT_EQ(PackStamp({2003, 3, 5, 14, 7, 30}), stamp);

  uint8_t written[4];
  WriteStamp(written, stamp);
  EXPECT_EQ(Bytes(written, 4), Bytes(stored, 4));
}

TEST(HandheldData, PackingCarriesWithoutMasking) {
  // Month 16 carries into the year field: the same as 2001, month 0, day 1.
  EXPECT_EQ(PackStamp({2000, 16, 1, 0, 0, 0}), PackStamp({2001, 0, 1, 0, 0, 0}));
  // 20 << 9 is 0x2800 and 16 << 5 is 0x200, so with day 1 the date half is 0x2A01.
  uint8_t stored[4];
  WriteStamp(stored, PackStamp({2000, 16, 1, 0, 0, 0}));
  EXPECT_EQ(Bytes(stored, 4), (std::vector<uint8_t>{0x2A, 0x01, 0x00, 0x00}));
}

TEST(HandheldData, ControlRecordFields) {
  uint8_t control[ControlRecordSize] = {0xC0, 0x5A, 0, 0, 0, 0, 0x05, 0x00, 0x2E, 0x65};
  EXPECT_EQ(ReadBasisIndex(control), 5);  // AON
  EXPECT_STREQ(CurrencyCodes[ReadBasisIndex(control)], "AON");
  // Swapping the two bytes turns 5 into 5 * 256, which shows that byte 6 is the low one.
  control[6] = 0x00;
  control[7] = 0x05;
  EXPECT_EQ(ReadBasisIndex(control), 1280);

  const TStampFields date = UnpackQueryDate(ReadQueryDate(control));
  EXPECT_EQ(date.Day, 5u);
  EXPECT_EQ(date.Month, 3u);
  EXPECT_EQ(date.Year, 2003u);

  EXPECT_EQ(ReadFlags(control), 0x5AC0);
  // Besides taking 0x40 out of byte 0, the call leaves byte 1 zero, although 0x5A stood there.
  ClearFlagBits(control, DatedRequestBit);
  EXPECT_EQ(control[0], 0x80);
  EXPECT_EQ(control[1], 0x00);
}

TEST(HandheldData, RequestFlagCases) {
  struct Case {
    uint8_t Byte0;
    bool Refresh, Dated, Print;
  } const cases[] = {
      {0x90, true, false, false}, {0x80, true, false, false}, {0x10, true, false, false},
      {0xC0, true, true, false},  {0x20, false, false, true}, {0xA0, true, false, true},
      {0x40, false, true, false}, {0x00, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((c.Byte0 & RefreshBits) != 0, c.Refresh) << std::hex << int(c.Byte0);
    EXPECT_EQ((c.Byte0 & DatedRequestBit) != 0, c.Dated) << std::hex << int(c.Byte0);
    EXPECT_EQ((c.Byte0 & PrintRequestBit) != 0, c.Print) << std::hex << int(c.Byte0);
  }
}

TEST(HandheldData, CurrencyListOrderAndNames) {
  std::set<std::string> codes;
  for (int i = 0; i < CurrencyCount; ++i) {
    const std::string code = CurrencyCodes[i], name = CurrencyNames[i];
    EXPECT_EQ(code.size(), 3u) << i;
    for (char ch : code) EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << code;
    EXPECT_TRUE(codes.insert(code).second) << "duplicate " << code;
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_LE(name.size(), 23u) << name;
    if (i > 0) {  // by character code
      // The strict comparison rules out equal names as well as a wrong order.
      EXPECT_LT(std::string(CurrencyNames[i - 1]), name) << "order at " << i;
    }
  }
  struct Row {
    int Position;
    const char* Code;
    const char* Name;
  } const rows[] = {
      {0, "AFA", "Afghanistan Afghani"}, {3, "ADF", "Andorran Franc"},  {20, "GBP", "British Pound"},
      {23, "XOF", "CFA Franc (BCEAO)"},  {48, "EUR", "Euro "},          {49, "FKP", "Falkland Islands Pound "},
      {54, "DEM", "German Mark"},        {57, "XAU", "Gold Ounces"},    {114, "XPD", "Palladium Ounces"},
      {120, "XPT", "Platinum Ounces"},   {131, "XAG", "Silver Ounces"}, {135, "SBD", "Solomon Islands Dollar "},
      {151, "TTD", "Trinidad&Tobago Dollar"}, {154, "USD", "U.S. Dollar"}, {165, "ZWD", "Zimbabwe Dollar"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(CurrencyCodes[row.Position], row.Code);
    EXPECT_STREQ(CurrencyNames[row.Position], row.Name);
  }
  int trailingBlank = 0;
  for (const char* name : CurrencyNames) trailingBlank += name[std::strlen(name) - 1] == ' ';
  EXPECT_EQ(trailingBlank, 13);
}

}  // namespace
