// Parsing the rate service's reply into the rate table and the control
// record, and the refresh status with its messages.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"

namespace {

using TBytes4 = std::array<uint8_t, 4>;

// The injected local clock: 29 February 2024, 23:59:58.
const TStampFields LocalNow{2024, 2, 29, 23, 59, 58};
// The seconds are stored halved: 58 gives 29, or 0x1D, in the low five bits of 0xBF7D.
const TBytes4 ClockStamp{0x58, 0x5D, 0xBF, 0x7D};
const TBytes4 ExampleStamp{0x2E, 0x65, 0x73, 0xC0};  // 5 March 2003, 14:30:00
const TBytes4 NoStamp{0, 0, 0, 0};

// What a selected entry starts with, so that an untouched entry shows.
const uint8_t UntouchedRate[8] = {0x40, 0x5E, 0xDD, 0x2F, 0x1A, 0x9F, 0xBE, 0x77};
const TBytes4 UntouchedStamp{0x11, 0x22, 0x33, 0x44};

int Position(const char* code) {
  for (int i = 0; i < CurrencyCount; ++i)
    if (std::strcmp(CurrencyCodes[i], code) == 0) return i;
  // Position 0 keeps the caller's index valid after the test has been marked as failed.
  ADD_FAILURE() << "no currency " << code;
  return 0;
}

TBytes4 StampBytes(const uint8_t* field) { return {field[0], field[1], field[2], field[3]}; }

// Puts the global rate table and control record into a known state, which the tests need because
// the parser writes to both and they outlive a test. Unselected entries are zero, selected ones
// carry the untouched markers.
void ResetImages(const std::vector<const char*>& selected, uint8_t flags0 = 0x90, uint8_t flags1 = 0) {
  std::memset(RateTable, 0, sizeof RateTable);
  for (const char* code : selected) {
    uint8_t* entry = RateEntry(RateTable, Position(code));
    entry[EntrySelectionOffset + 1] = 1;
    std::memcpy(entry + EntryStampOffset, UntouchedStamp.data(), 4);
    std::memcpy(entry + EntryRateOffset, UntouchedRate, 8);
  }
  // The nines fill the update stamp's place, so a stamp that was not written shows. The basis
  // index and the query date hold real values that must survive the parse.
  const uint8_t control[ControlRecordSize] = {flags0, flags1, 9, 9, 9, 9, 5, 0, 0x2E, 0x65};
  std::memcpy(ControlRecord, control, sizeof control);
}

struct TExpectedRate {
  // The code must be in the currency list, since Position looks it up.
  const char* code;
  std::optional<double> rate;  // none: the entry is untouched
  // A rate of zero or below is still stored, but with a zero stamp in place of the reply's.
  bool stamped = true;         // the reply stamp, else 0
};

struct TReplyCase {
  const char* what;
  std::string body;
  std::vector<const char*> selected;
  std::vector<TExpectedRate> rates;
  // The stamp from the DATE numbers, or the clock's when the body gives no complete date. It is
  // expected in the control record and in entries that received a positive rate.
  TBytes4 replyStamp;
  uint8_t flags0 = 0x90, flags1 = 0;
  // Of the flag bits tried here, 0x80 is kept, 0x10, 0x20 and 0x40 are cleared and 0x03 is set:
  // 0x90 becomes 0x83, 0x10 becomes 0x03.
  uint8_t flags0After = 0x83;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const TReplyCase& c, std::ostream* out) { *out << c.what; }

// The dots cannot match a key, so they just push the tail to a high position, here beyond what 16
// bits can index.
std::string Long(std::size_t filler, const std::string& tail) { return std::string(filler, '.') + tail; }

// DATE gives day, month, year, hour and minute. The first four numbers need a following _, else
// the clock is used; the fifth needs no terminator. After "14_" and a line end, the minute is the
// 1 of "USD=1.08", hence 0x7020. A fifth number of 2147483647 is kept as 65535, and 65535 << 5
// added to 0x2E657000 gives 0x2E856FE0, carrying into the date. Keys match at their first
// occurrence, even inside XUSD, and their order in the body does not matter. At most 16 characters
// of a value are read.
const std::vector<TReplyCase> ReplyCases = {
    {"worked example", "DATE=5_3_2003_14_30\r\nUSD=1.0825;EUR=0.9431;\r\n", {"USD", "EUR", "GBP"},
     {{"USD", 1.0825}, {"EUR", 0.9431}, {"GBP", std::nullopt}}, ExampleStamp},
    {"space and leading zeros", "DATE= 05_03_2003_14_30\nUSD=1.5;", {"USD"}, {{"USD", 1.5}}, ExampleStamp},
    {"many leading zeros", "DATE=000000000000000000005_3_2003_14_30;", {}, {}, ExampleStamp},
    {"fourth number without _ then ;", "DATE=5_3_2003_14;USD=2;", {"USD"}, {{"USD", 2.0}}, ClockStamp},
    {"fourth number without _ then line end", "DATE=5_3_2003_14\nUSD=2;", {"USD"}, {{"USD", 2.0}}, ClockStamp},
    {"too large but not followed by _", "DATE=5_3_99999999999;", {}, {}, ClockStamp},
    {"minute read across the line end", "DATE=5_3_2003_14_\nUSD=1.08;", {"USD"}, {{"USD", 1.08}},
     {0x2E, 0x65, 0x70, 0x20}},
    {"month carries into the year", "DATE=1_16_2000_0_0\n", {}, {}, {0x2A, 0x01, 0x00, 0x00}},
    {"fifth number kept modulo 65536", "DATE=5_3_2003_14_2147483647", {}, {}, {0x2E, 0x85, 0x6F, 0xE0}},
    {"no DATE", "USD=1;", {"USD"}, {{"USD", 1.0}}, ClockStamp},
    {"body ends before a date number", "USD=1;DATE=5_3_", {"USD"}, {{"USD", 1.0}}, ClockStamp},
    {"body ends right after DATE=", "DATE=", {}, {}, ClockStamp},
    {"key inside a longer word", "XUSD=7;USD=1.5;", {"USD"}, {{"USD", 7.0}}, ClockStamp},
    {"empty value", "USD=;", {"USD"}, {{"USD", 0.0, false}}, ClockStamp},
    {"negative value", "USD=-2.5;", {"USD"}, {{"USD", -2.5, false}}, ClockStamp},
    {"exponent", "USD=1.2e3;", {"USD"}, {{"USD", 1200.0}}, ClockStamp},
    {"unselected entry named", "EUR=2;USD=3;", {"USD"}, {{"USD", 3.0}}, ClockStamp},
    {"no selected currency in the body", "DATE=5_3_2003_14_30;GBP=1;", {"USD"}, {{"USD", std::nullopt}},
     ExampleStamp},
    {"flags 0x93 0x05", "", {}, {}, ClockStamp, 0x93, 0x05, 0x83},
    {"flags 0x10", "", {}, {}, ClockStamp, 0x10, 0x00, 0x03},
    {"flags 0xE0 0x5A", "", {}, {}, ClockStamp, 0xE0, 0x5A, 0x83},
    // Value texts that are not wholly a number: the longest leading number counts.
    {"trailing letters", "USD=1.5abc;", {"USD"}, {{"USD", 1.5}}, ClockStamp},
    {"letters only", "USD=abc;", {"USD"}, {{"USD", 0.0, false}}, ClockStamp},
    {"spaces only", "USD=   ;", {"USD"}, {{"USD", 0.0, false}}, ClockStamp},
    {"sign and bare fraction", "USD=  +.5;", {"USD"}, {{"USD", 0.5}}, ClockStamp},
    {"exponent without digits", "USD=3e+;", {"USD"}, {{"USD", 3.0}}, ClockStamp},
    {"negative exponent", "USD=2.5E-1;", {"USD"}, {{"USD", 0.25}}, ClockStamp},
    {"not finite", "USD=1e999;", {"USD"}, {{"USD", 0.0, false}}, ClockStamp},
    {"underflow", "USD=1e-999;", {"USD"}, {{"USD", 0.0, false}}, ClockStamp},
    {"cut at 16 characters", "USD=12345678901234567890;", {"USD"}, {{"USD", 1234567890123456.0}}, ClockStamp},
    {"cut in the next pair", "USD=1.5 EUR=2.25;", {"USD", "EUR"}, {{"USD", 1.5}, {"EUR", 2.25}}, ClockStamp},
    {"no ; before the body ends", "USD=4.75", {"USD"}, {{"USD", 4.75}}, ClockStamp},
    {"first and last currency", "ZWD=3;AFA=2;", {"AFA", "ZWD"}, {{"AFA", 2.0}, {"ZWD", 3.0}}, ClockStamp},
    {"keys beyond 65535 characters", Long(70000, "DATE=5_3_2003_14_30;USD=3.25;"), {"USD", "EUR"},
     {{"USD", 3.25}, {"EUR", std::nullopt}}, ExampleStamp},
};

class RateReplyTest : public ::testing::TestWithParam<TReplyCase> {};

// Runs one body through the parser and then compares the listed entries, the whole control record
// apart from the basis index's high byte, and the entries that were not selected.
TEST_P(RateReplyTest, StoresRatesStampsAndFlags) {
  const TReplyCase& c = GetParam();
  ResetImages(c.selected, c.flags0, c.flags1);
  // LocalNow is passed in place of the real clock, so the fallback stamp is known in advance.
  ASSERT_EQ(ParseRateReply(c.body, LocalNow), TReplyParse::Parsed);
  for (const TExpectedRate& expected : c.rates) {
    const uint8_t* entry = RateEntry(RateTable, Position(expected.code));
    // A selected currency that the body does not name keeps its earlier rate and stamp, so a
    // partial reply does not wipe older rates.
    if (!expected.rate) {
      EXPECT_EQ(std::memcmp(entry + EntryRateOffset, UntouchedRate, 8), 0) << expected.code;
      EXPECT_EQ(StampBytes(entry + EntryStampOffset), UntouchedStamp) << expected.code;
      continue;
    }
    EXPECT_EQ(RateFromHandheld(entry + EntryRateOffset), *expected.rate) << expected.code;
    EXPECT_EQ(StampBytes(entry + EntryStampOffset), expected.stamped ? c.replyStamp : NoStamp) << expected.code;
  }
  EXPECT_EQ(ControlRecord[0], c.flags0After);
  // The second flag byte ends up zero whatever it held before, as the cases with 0x05 and 0x5A
  // show.
  EXPECT_EQ(ControlRecord[1], 0);
  EXPECT_EQ(StampBytes(ControlRecord + UpdateStampOffset), c.replyStamp);
  // The basis index and the query date are not touched.
  EXPECT_EQ(ControlRecord[6], 5);
  EXPECT_EQ(ControlRecord[8], 0x2E);
  EXPECT_EQ(ControlRecord[9], 0x65);
  // Entries that were not selected stay all zero.
  for (int i = 0; i < CurrencyCount; ++i) {
    const uint8_t* entry = RateEntry(RateTable, i);
    // This covers currencies that the body names without their being selected, such as EUR in
    // "EUR=2;USD=3;".
    if (EntrySelected(entry)) continue;
    for (std::size_t b = 0; b < RateEntrySize; ++b) ASSERT_EQ(entry[b], 0) << CurrencyCodes[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, RateReplyTest, ::testing::ValuesIn(ReplyCases),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest accepts just letters, digits and underscores here, and
                           // names must be unique, so two case texts must not differ in
                           // punctuation alone. The cast is needed because isalnum is undefined
                           // for negative char values.
                           for (char c : std::string(info.param.what)) name += std::isalnum((unsigned char)c) ? c : '_';
                           return name;
                         });

// Compares raw bytes rather than the decoded value, so that RateFromHandheld cannot hide a wrong
// byte order.
TEST(RateReplyBytes, WorkedExampleStoresTheExactBytes) {
  ResetImages({"USD"});
  ASSERT_EQ(ParseRateReply("DATE=5_3_2003_14_30\nUSD=1.0825;EUR=0.9431;", LocalNow), TReplyParse::Parsed);
  const uint8_t* usd = RateEntry(RateTable, Position("USD"));
  const uint8_t rate[8] = {0x3F, 0xF1, 0x51, 0xEB, 0x85, 0x1E, 0xB8, 0x52};
  EXPECT_EQ(std::memcmp(usd + EntryRateOffset, rate, 8), 0);
  EXPECT_EQ(StampBytes(usd + EntryStampOffset), ExampleStamp);
}

// The limit is 2147483647, one below the number in the first body. The date has to be judged
// before anything is written: both bodies also name the selected USD, whose entry must stay as it
// was.
TEST(RateReplyBytes, DateNumberAboveTheLimitTouchesNothing) {
  const std::vector<std::string> bodies = {
      "DATE=5_3_2147483648_14_30\nUSD=1;",
      "DATE=5_3_2003_14_99999999999999999999999\nUSD=1;",
  };
  for (const std::string& body : bodies) {
    // The nonzero second flag byte makes an early clearing of the flags visible.
    ResetImages({"USD"}, 0x90, 0x07);
    uint8_t table[RateTableSize], control[ControlRecordSize];
    std::memcpy(table, RateTable, sizeof table);
    std::memcpy(control, ControlRecord, sizeof control);
    EXPECT_EQ(ParseRateReply(body, LocalNow), TReplyParse::DateNumberTooLarge) << body;
    EXPECT_EQ(std::memcmp(table, RateTable, sizeof table), 0) << body;
    EXPECT_EQ(std::memcmp(control, ControlRecord, sizeof control), 0) << body;
  }
}

// A locale whose decimal separator is "," must not change how "." reads.
TEST(RateReplyBytes, NumbersReadTheSameUnderACommaLocale) {
  // The name is copied because later setlocale calls may overwrite the buffer it points to.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  // Locale names differ between platforms, so several spellings are tried until one really yields
  // a comma.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "German_Germany.1252", "German"};
  bool found = false;
  for (const char* name : names)
    if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      found = true;
      break;
    }
  if (!found) {
    // A name may have been accepted and still lack the comma, so the locale has to be put back
    // here too.
    std::setlocale(LC_ALL, previous.c_str());
    GTEST_SKIP() << "no locale with \",\" as decimal separator is installed";
  }
  ResetImages({"USD", "EUR"});
  // With the locale's separator in force, 1.0825 would stop at the point and read as 1, while 1,5
  // would read as 1.5. Expected is the reverse: the point is read and the comma ends the number.
  ParseRateReply("USD=1.0825;EUR=1,5;", LocalNow);
  const double usd = RateFromHandheld(RateEntry(RateTable, Position("USD")) + EntryRateOffset);
  const double eur = RateFromHandheld(RateEntry(RateTable, Position("EUR")) + EntryRateOffset);
  // Both rates are already in locals, so the global locale is restored before the checks run and
  // later tests do not inherit it.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(usd, 1.0825);
  EXPECT_EQ(eur, 1.0);
}

// A failed refresh leaves the request flags and the rates alone. The status and its message are
// globals, so the message is preset to "earlier" to prove that it is replaced.
TEST(RefreshStatusTest, FailuresSetTheirMessageAndTouchNothing) {
  const struct {
    uint8_t status;
    const char* message;
  } cases[] = {
      {RefreshInvalidHost, "TarvoPalm Conduit: Failed to connect - Invalid host"},
      {RefreshHttpError, "TarvoPalm Conduit: Failed to connect - HTTP error"},
      {RefreshConnectionFailed, "TarvoPalm Conduit: Failed to connect - Connection failed"},
      {RefreshNoRates, "TarvoPalm Conduit: Failed to download - No rates received"},
  };
  for (const auto& c : cases) {
    ResetImages({"USD"});
    const uint8_t before = ControlRecord[0];
    RefreshMessage = "earlier";
    SetRefreshStatus(c.status);
    EXPECT_EQ(RefreshStatus, c.status);
    EXPECT_EQ(RefreshMessage, c.message);
    EXPECT_EQ(ControlRecord[0], before);
    EXPECT_EQ(StampBytes(RateEntry(RateTable, Position("USD")) + EntryStampOffset), UntouchedStamp);
  }
}

TEST(RefreshStatusTest, NoneParsesTheBodyAndKeepsTheMessage) {
  ResetImages({"USD"});
  // Starting from a failure status shows that a successful refresh resets it, while the message of
  // the earlier run stays in place.
  RefreshStatus = RefreshHttpError;
  RefreshMessage = "earlier";
  EXPECT_TRUE(SetRefreshStatus(RefreshNone, "DATE=5_3_2003_14_30\nUSD=1.0825;"));
  EXPECT_EQ(RefreshStatus, RefreshNone);
  EXPECT_EQ(RefreshMessage, "earlier");
  EXPECT_EQ(ControlRecord[0], 0x83);
  EXPECT_EQ(StampBytes(ControlRecord + UpdateStampOffset), ExampleStamp);
  EXPECT_EQ(RateFromHandheld(RateEntry(RateTable, Position("USD")) + EntryRateOffset), 1.0825);
}

// With the body left out, parsing still completes: the flags change and the control record is
// stamped, but no entry is written because no currency is named.
TEST(RefreshStatusTest, NoneWithAnEmptyBodyStampsTheLocalClock) {
  ResetImages({"USD"});
  EXPECT_TRUE(SetRefreshStatus(RefreshNone));
  EXPECT_EQ(ControlRecord[0], 0x83);
  // This path reads the real clock, which moves on between the parse and this call, so the finer
  // fields are not compared.
  const TStampFields now = LocalClockNow();
  const TStampFields stamped = UnpackStamp(ReadStamp(ControlRecord + UpdateStampOffset));
  EXPECT_EQ(stamped.Year, now.Year);
  EXPECT_EQ(stamped.Month, now.Month);
  EXPECT_EQ(StampBytes(RateEntry(RateTable, Position("USD")) + EntryStampOffset), UntouchedStamp);
}

}  // namespace
