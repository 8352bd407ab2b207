// The HotSync exchange against the HotSync host's Sync Manager, with the
// download and the report replaced by doubles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ExchangeDoubles.h"
#include "conduit/ConduitEntry.h"
#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"
#include "conduit/Settings.h"
#include "conduit/svr_unit1.h"
#include "hotsync/SyncHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes the test puts behind the rate table in record 0. The exchange has to carry them through a
// write-back unchanged, which ExpectHandheldOwnBytesKept checks.
constexpr std::size_t RateTableTail = 20;
constexpr std::size_t ControlTail = 6;
// Differs from 0, from -1 and from the named codes the tests expect, so finding it as the result
// shows that the host's code was passed on and not replaced.
constexpr int32_t InjectedCode = 0x7777;
const char* const ConnectionFailedMessage = "TarvoPalm Conduit: Failed to connect - Connection failed";
const char* const InvalidHostMessage = "TarvoPalm Conduit: Failed to connect - Invalid host";
const char* const HttpErrorMessage = "TarvoPalm Conduit: Failed to connect - HTTP error";

// A handheld database as the calculator leaves it: twelve records of its
// own and one more, every record with its own ID, attributes and bytes.
PalmDb::TPalmDatabase MakeHandheld(uint8_t flags0, uint8_t flags1 = 0x00, int recordCount = 13) {
  // With recordCount 11 the records are 0 to 10, so the control record, number 11, is absent;
  // ElevenRecordsFailTheLastRead relies on that.
  PalmDb::TPalmDatabase db;
  db.SetName("TarvoPalmDB");
  db.Type = PalmDb::FourCharCode("Data");
  db.Creator = PalmDb::FourCharCode("KXvn");
  db.AppInfo = {1, 2, 3, 4};
  for (int index = 0; index < recordCount; ++index) {
    PalmDb::TPalmRecord record;
    // IDs go up in sevens, so an ID cannot be mistaken for a record's position. The attributes
    // differ from record to record too: record 3 gets 0x43, record 4 gets 0x04, record 12 gets
    // 0x4C.
    record.UniqueId = 0x00A000 + 7 * index;
    record.Attributes = (uint8_t)((index % 3 == 0 ? 0x40 : 0x00) | (index % 16));
    if (index == 0) {
      Bytes table(RateTableSize + RateTableTail);
      // The pattern goes in first and the loop below overwrites only the first two bytes and the
      // rate of each entry. The other bytes, and the 20 behind the table, keep values that show up
      // if they are moved or cleared.
      for (std::size_t i = 0; i < table.size(); ++i) table[i] = (uint8_t)(i * 31 + 7);
      for (int entry = 0; entry < CurrencyCount; ++entry) {
        uint8_t* e = table.data() + entry * RateEntrySize;
        e[0] = 0;
        e[1] = (entry % 5 == 0) ? 1 : 0;  // some selected
        // The rate tells which entry it belongs to: entry 154 holds 155.0, the value the branch
        // tests expect when no download replaced it.
        RateToHandheld(1.0 + entry, e + EntryRateOffset);
      }
      record.Data = table;
    } else if (index == 11) {
      // The two flag bytes, the update stamp 0x2E6570EF with its high byte first, four bytes for
      // the basis index and the query date, then six bytes behind the structure that must survive
      // a write-back.
      record.Data = {flags0, flags1, 0x2E, 0x65, 0x70, 0xEF, 154, 0, 0x2E, 0x65, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    } else {
      // Length and contents both depend on the index (record 1 has 53 bytes, record 12 has 196),
      // so records written to each other's place, or cut short, fail the comparison.
      record.Data.resize(40 + index * 13);
      for (std::size_t i = 0; i < record.Data.size(); ++i) record.Data[i] = (uint8_t)(index * 17 + i);
    }
    db.Records.push_back(record);
  }
  return db;
}

// What the reply parsing does when it stores rates: USD gets 1.5 and the
// stamp, the control record the stamp and the result field 3.
void StoreRates() {
  // Works on the global RateTable and ControlRecord, so it makes sense only while an exchange runs
  // and has filled them from the handheld; the tests call it as the download. Entry 154 is USD.
  uint8_t* usd = RateEntry(RateTable, 154);
  RateToHandheld(1.5, usd + EntryRateOffset);
  WriteStamp(usd + EntryStampOffset, 0x2E6573C0);
  WriteStamp(ControlRecord + UpdateStampOffset, 0x2E6573C0);
  // Keeps one bit of the old flags and puts the result in the rest, so the print request and byte
  // 1 are cleared as well: 0xA0 with 0x5A behind it becomes 0x83 with 0x00 behind it.
  WriteFlags(ControlRecord, static_cast<uint16_t>((ReadFlags(ControlRecord) & RefreshKeptBit) + ResultRatesStored));
}

// Names of the host calls since the last reset, in the order made, failed ones included. Yields
// are not among them; the host counts those separately.
std::vector<std::string> Operations() {
  std::vector<std::string> ops;
  for (const SyncHost::TSyncCall& call : SyncHost::Calls()) ops.push_back(call.Operation);
  return ops;
}

std::vector<std::string> Repeat(const std::string& op, int n) { return std::vector<std::string>(n, op); }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Fixture for one exchange at a time. A test sets up doubles and any faults, calls Run, then looks
// at the host's calls, log and database. Run itself checks what must hold after every exchange,
// whether it succeeded or failed.
class Exchange : public ::testing::Test {
protected:
  // Tests that run several exchanges call this by hand between them, because the framework calls
  // it once per test. It also discards the Download and PrintThrows set before, so they must be
  // set again afterwards. The progress texts are static and would otherwise carry over from test
  // to test.
  void SetUp() override {
    SyncHost::Reset();
    doubles = TExchangeDoubles();
    progressTexts.clear();
  }

  int32_t Run(const PalmDb::TPalmDatabase& db) {
    SyncHost::AddDatabase(db);
    // The copy is taken before the exchange runs, as the reference for what the handheld held.
    original = db;
    const int32_t result = RunHotSync(&Progress, doubles);
    // These checks do not stop the run, so the result is still returned and the caller's own
    // expectations are reported too.
    EXPECT_EQ(Form1, nullptr) << "the form outlives the exchange";
    EXPECT_FALSE(SyncHost::OverlapDetected()) << SyncHost::OverlapDescription();
    ExpectClosedBeforeUnregistered();
    return result;
  }

  // Whatever the exchange opened it closed, and closing came before
  // unregistering, which came last. (An injected fault makes the host's
  // call do nothing, so the calls made are what counts here.)
  void ExpectClosedBeforeUnregistered() {
    // Replays the call list with two flags. Registering and opening count only if they returned 0,
    // so a failed open needs no close; a close counts whatever it returned, so an injected close
    // failure does not look like a database left open.
    const std::vector<SyncHost::TSyncCall> calls = SyncHost::Calls();
    bool registered = false, open = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const SyncHost::TSyncCall& call = calls[i];
      if (call.Operation == "SyncRegisterConduit") registered = call.Result == 0;
      if (call.Operation == "SyncOpenDB") open = call.Result == 0;
      if (call.Operation == "SyncCloseDB") open = false;
      if (call.Operation == "SyncUnRegisterConduit") {
        EXPECT_FALSE(open) << "unregistered with the database open";
        EXPECT_EQ(i, calls.size() - 1) << "a call after unregistering";
        registered = false;
      }
    }
    EXPECT_FALSE(open) << "database left open";
    EXPECT_FALSE(registered) << "conduit left registered";
  }

  // A copy of the database as it stands on the handheld. The database must have been added before,
  // which Run does.
  PalmDb::TPalmDatabase Now() { return *SyncHost::Database("TarvoPalmDB"); }

  // Records 1 to 10, 12 on, and the bytes behind the two structures, as
  // they were read; every ID, attribute and size unchanged.
  void ExpectHandheldOwnBytesKept() {
    const PalmDb::TPalmDatabase now = Now();
    // The counts must match before the loop indexes both lists. A failed ASSERT leaves only this
    // function, and the calling test goes on.
    ASSERT_EQ(now.Records.size(), original.Records.size());
    for (std::size_t i = 0; i < now.Records.size(); ++i) {
      EXPECT_EQ(now.Records[i].UniqueId, original.Records[i].UniqueId) << i;
      EXPECT_EQ(now.Records[i].Attributes, original.Records[i].Attributes) << i;
      // The sizes have to be equal before std::equal runs, since it is given no end for the second
      // range and would read past a shorter record.
      ASSERT_EQ(now.Records[i].Data.size(), original.Records[i].Data.size()) << i;
      // Skips the part the exchange may change: the whole rate table in record 0 and the control
      // structure in record 11. The other records are compared from their first byte.
      std::size_t from = i == 0 ? RateTableSize : i == 11 ? ControlRecordSize : 0;
      EXPECT_TRUE(std::equal(now.Records[i].Data.begin() + from, now.Records[i].Data.end(),
                             original.Records[i].Data.begin() + from))
          << "record " << i;
    }
    EXPECT_EQ(now.AppInfo, original.AppInfo);
  }

  // Static because RunHotSync gets it as a plain function pointer, which has no fixture object to
  // reach; the list it fills is static for the same reason.
  static void Progress(const char* text) { progressTexts.push_back(text); }
  static std::vector<std::string> progressTexts;
  PalmDb::TPalmDatabase original;
  // Passed to RunHotSync by Run. Download and PrintThrows are set before the run; the call counts
  // and the copies the report took are read after it.
  TExchangeDoubles doubles;
};

std::vector<std::string> Exchange::progressTexts;

// Twelve reads, although MakeHandheld makes thirteen records by default: the exchange works on
// records 0 to 11 and leaves the last one alone.
const std::vector<std::string> ReadAll = Join({{"SyncRegisterConduit", "SyncOpenDB"},
                                               Repeat("SyncReadRecordByIndex", 12)});
const std::vector<std::string> WriteAll = Join({{"SyncResetRecordIndex"}, Repeat("SyncWriteRec", 12)});

TEST_F(Exchange, CallsTheHostInOrderAndReportsProgress) {
  // With no request flag set the exchange reads everything, but downloads, writes and prints
  // nothing.
  EXPECT_EQ(Run(MakeHandheld(0x00)), 0);
  EXPECT_EQ(progressTexts, std::vector<std::string>{"TarvoPalm"});
  EXPECT_EQ(Operations(), Join({ReadAll, {"SyncCloseDB", "SyncAddLogEntry", "SyncUnRegisterConduit"}}));
  const std::vector<SyncHost::TSyncCall> calls = SyncHost::Calls();
  EXPECT_EQ(calls[1].Name, "TarvoPalmDB");
  EXPECT_EQ(calls[1].CardNo, 0);
  EXPECT_EQ(calls[1].OpenMode, 0xC0);
  // Calls 0 and 1 register and open, so the read of record i is call 2 + i.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(calls[2 + i].RecIndex, i);
  EXPECT_EQ(SyncHost::LogEntries(), std::vector<std::string>{"OK TarvoPalm\n"});
  EXPECT_FALSE(SyncHost::WasWritten("TarvoPalmDB"));
}

TEST_F(Exchange, WorksWithoutAProgressFunction) {
  // Goes through the library's entry point instead of Run, so the fixture's doubles are not
  // passed. Flags of 0x00 ask for neither a download nor a report, so none are needed.
  SyncHost::AddDatabase(MakeHandheld(0x00));
  EXPECT_EQ(OpenConduit(nullptr, nullptr), 0);
}

// Each branch of the request flags, with the download's outcome.
struct BranchCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* Name;
  uint8_t Flags;
  // NoDownload and EndsQuietly make the double do the same nothing. Whether it is called at all
  // depends on Flags alone.
  enum { NoDownload, Stores, ConnectionFailed, InvalidHost, HttpError, EndsQuietly } Download;
  int32_t Result;
  // Independent of Printed: a dated refresh writes without printing, and a failed download with a
  // print request prints without writing.
  bool Written;
  bool Printed;
  uint8_t WrittenFlags0;  // byte 0 of the request flags on the handheld afterwards
  const char* Message;    // logged after "ERROR TarvoPalm"; null for "OK TarvoPalm"
};

class ExchangeBranch : public Exchange, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(ExchangeBranch, TakesTheBranchTheFlagsAskFor) {
  const BranchCase& c = GetParam();
  // The failing outcomes set only the refresh status and leave rates and flags untouched, so any
  // change found on the handheld afterwards comes from the exchange itself.
  doubles.Download = [&c] {
    switch (c.Download) {
      case BranchCase::Stores: StoreRates(); break;
      case BranchCase::ConnectionFailed: SetRefreshStatus(RefreshConnectionFailed); break;
      case BranchCase::InvalidHost: SetRefreshStatus(RefreshInvalidHost); break;
      case BranchCase::HttpError: SetRefreshStatus(RefreshHttpError); break;
      default: break;
    }
  };
  // Byte 1 starts as 0x5A, so it can be told whether the flags were rewritten or merely copied
  // back.
  const int32_t result = Run(MakeHandheld(c.Flags, 0x5A));
  EXPECT_EQ(result, c.Result);
  // Either 0x80 or 0x10 starts a download. 0x40 does not by itself: 0xC0 downloads because of its
  // 0x80.
  EXPECT_EQ(doubles.RefreshCalls, (c.Flags & 0x90) ? 1 : 0);
  EXPECT_EQ(doubles.PrintCalls, c.Printed ? 1 : 0);
  EXPECT_EQ(SyncHost::WasWritten("TarvoPalmDB"), c.Written);

  const PalmDb::TPalmDatabase now = Now();
  const Bytes& control = now.Records[11].Data;
  EXPECT_EQ(control[0], c.WrittenFlags0);
  // Byte 1 becomes 0 with any change of the flags; a write-back without
  // one keeps it.
  const bool flagsChanged = c.Download == BranchCase::Stores || (c.Flags & 0x20);
  // Both conditions count. 0x20 alone is written and changed, giving 0x00; 0x83 with an invalid
  // host is written unchanged and keeps 0x5A; 0xB0 with an HTTP error is not written, so 0x5A
  // stays.
  EXPECT_EQ(control[1], c.Written && flagsChanged ? 0x00 : 0x5A);
  ExpectHandheldOwnBytesKept();

  if (c.Written) {
    const std::vector<std::string> logCalls =
        c.Message ? std::vector<std::string>{"SyncAddLogEntry", "LogAddEntry"} : std::vector<std::string>{"SyncAddLogEntry"};
    EXPECT_EQ(Operations(), Join({ReadAll, WriteAll, {"SyncCloseDB"}, logCalls, {"SyncUnRegisterConduit"}}));
    const bool stored = c.Download == BranchCase::Stores;
    const uint8_t* usd = now.Records[0].Data.data() + 154 * RateEntrySize;
    // 155.0 is what MakeHandheld gave entry 154, so a write-back without a download must return
    // the handheld's own rate.
    EXPECT_EQ(RateFromHandheld(usd + EntryRateOffset), stored ? 1.5 : 155.0);
    EXPECT_EQ(ReadStamp(control.data() + UpdateStampOffset), stored ? 0x2E6573C0u : 0x2E6570EFu);
    // The query date and the basis index stay as the handheld left them.
    EXPECT_EQ(Bytes(control.begin() + 6, control.begin() + 10), (Bytes{154, 0, 0x2E, 0x65}));
  }
  if (c.Printed) {
    // The report runs after the database is closed and sees the exchange's result.
    const std::vector<std::string> ops = Operations();
    // Guards the subtraction below, which would wrap around if the report had run before any host
    // call.
    ASSERT_GE(doubles.CallsBeforePrint, 1u);
    EXPECT_EQ(ops[doubles.CallsBeforePrint - 1], "SyncCloseDB");
    // Memory and handheld can differ here. For 0xB0 with an HTTP error nothing is written, so the
    // handheld keeps 0xB0, while the report sees 0x90 because the print request was already
    // cleared in memory.
    EXPECT_EQ(doubles.PrintedControl[0], c.Written ? c.WrittenFlags0 : (c.Flags & ~0x20))
        << "the report sees the flags as the exchange left them in memory";
  }
  if (c.Message) {
    EXPECT_EQ(SyncHost::LogEntries(), (std::vector<std::string>{"ERROR TarvoPalm\n", c.Message}));
    const std::vector<SyncHost::TSyncCall> calls = SyncHost::Calls();
    EXPECT_EQ(calls.back().Operation, "SyncUnRegisterConduit");
    EXPECT_EQ(calls[calls.size() - 2].Operation, "LogAddEntry");
  } else {
    EXPECT_EQ(SyncHost::LogEntries(), std::vector<std::string>{"OK TarvoPalm\n"});
  }
  // One keep-alive window per wait, each with at least one yield.
  const int windows = ((c.Flags & 0x90) ? 1 : 0) + (c.Printed ? 1 : 0);
  // A lower bound, since the number of yields depends on how long each window lasts: 0xA0 has two
  // windows and needs at least two yields. Without a window the count is exact, because no
  // keep-alive thread may have run.
  EXPECT_GE(SyncHost::YieldCount(), windows);
  if (windows == 0) {
    EXPECT_EQ(SyncHost::YieldCount(), 0);
  }
}

// Stored rates leave the kept bit plus 3: 0xA0 and 0xC0 both end as 0x83, 0x10 as 0x03. After a
// failed download the records are written only if the result field already held 3, as in 0x83;
// 0x90 and 0xB0 stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Flags, ExchangeBranch,
    ::testing::Values(
        BranchCase{"Nothing", 0x00, BranchCase::NoDownload, 0, false, false, 0x00, nullptr},
        BranchCase{"PrintOnly", 0x20, BranchCase::NoDownload, 0, true, true, 0x00, nullptr},
        BranchCase{"DatedBitAlone", 0x40, BranchCase::NoDownload, 0, false, false, 0x40, nullptr},
        BranchCase{"RefreshAndPrint", 0xA0, BranchCase::Stores, 0, true, true, 0x83, nullptr},
        BranchCase{"DatedRefresh", 0xC0, BranchCase::Stores, 0, true, false, 0x83, nullptr},
        BranchCase{"RefreshConnectionFails", 0x90, BranchCase::ConnectionFailed, -1, false, false, 0x90,
                   ConnectionFailedMessage},
        // The result field already holds 3: written back with the handheld's own rates.
        BranchCase{"ResultLeftAtThreeInvalidHost", 0x83, BranchCase::InvalidHost, -1, true, false, 0x83,
                   InvalidHostMessage},
        // Nothing written, yet printed; the print request stays on the handheld.
        BranchCase{"RefreshPrintHttpError", 0xB0, BranchCase::HttpError, -1, false, true, 0xB0, HttpErrorMessage},
        BranchCase{"DownloadEndsWithoutEvent", 0x90, BranchCase::EndsQuietly, 0, false, false, 0x90, nullptr},
        BranchCase{"RefreshBitFourOnly", 0x10, BranchCase::Stores, 0, true, false, 0x03, nullptr}),
    [](const ::testing::TestParamInfo<BranchCase>& info) { return std::string(info.param.Name); });

TEST_F(Exchange, ReportSeesTheRatesDownloadedInTheSameHotSync) {
  doubles.Download = StoreRates;
  ASSERT_EQ(Run(MakeHandheld(0xA0)), 0);
  // The size is settled before the next line reads entry 154 out of the copy.
  ASSERT_EQ(doubles.PrintedTable.size(), RateTableSize);
  EXPECT_EQ(RateFromHandheld(doubles.PrintedTable.data() + 154 * RateEntrySize + EntryRateOffset), 1.5);
}

// Every Sync Manager call whose failure ends the exchange, at each of its
// positions in a print-only HotSync: the code comes back unchanged, the
// database is closed before the conduit is unregistered, nothing is logged
// or printed, and writes made before the failure stay on the handheld.
TEST_F(Exchange, EachFailingCallEndsTheExchangeWithItsCode) {
  // Count is how often a complete print-only exchange makes the call, so every position is hit
  // once: 1 + 1 + 12 + 12 + 1 = 27 exchanges. If the exchange makes more or fewer calls, these
  // counts have to follow.
  struct Site {
    const char* Operation;
    int Count;
  } const sites[] = {{"SyncRegisterConduit", 1}, {"SyncOpenDB", 1}, {"SyncReadRecordByIndex", 12},
                     {"SyncWriteRec", 12},        {"SyncCloseDB", 1}};
  for (const Site& site : sites) {
    for (int nth = 1; nth <= site.Count; ++nth) {
      SCOPED_TRACE(std::string(site.Operation) + " #" + std::to_string(nth));
      SetUp();
      // Positions count from 1, so nth 12 of the reads is the one for record 11.
      ASSERT_TRUE(SyncHost::AddFault(site.Operation, nth, InjectedCode));
      EXPECT_EQ(Run(MakeHandheld(0x20)), InjectedCode);
      EXPECT_EQ(doubles.PrintCalls, 0);
      EXPECT_TRUE(SyncHost::LogEntries().empty());

      const std::vector<std::string> ops = Operations();
      const std::string op = site.Operation;
      // The failing call is itself in the list, hence nth repeats. A failed registration is
      // followed by nothing, not even unregistering; a failed close is not tried again.
      std::vector<std::string> expected;
      if (op == "SyncRegisterConduit") {
        expected = {"SyncRegisterConduit"};
      } else if (op == "SyncOpenDB") {
        expected = {"SyncRegisterConduit", "SyncOpenDB", "SyncUnRegisterConduit"};
      } else if (op == "SyncReadRecordByIndex") {
        expected = Join({{"SyncRegisterConduit", "SyncOpenDB"}, Repeat("SyncReadRecordByIndex", nth),
                         {"SyncCloseDB", "SyncUnRegisterConduit"}});
      } else if (op == "SyncWriteRec") {
        expected = Join({ReadAll, {"SyncResetRecordIndex"}, Repeat("SyncWriteRec", nth),
                         {"SyncCloseDB", "SyncUnRegisterConduit"}});
      } else {
        expected = Join({ReadAll, WriteAll, {"SyncCloseDB", "SyncUnRegisterConduit"}});
      }
      EXPECT_EQ(ops, expected);
      // A failing nth write has nth - 1 good ones before it, so the first leaves the handheld
      // untouched. When the close fails, all twelve records are already written.
      const bool someWritten = op == "SyncCloseDB" || (op == "SyncWriteRec" && nth > 1);
      EXPECT_EQ(SyncHost::WasWritten("TarvoPalmDB"), someWritten);
      if (someWritten) ExpectHandheldOwnBytesKept();
      if (op == "SyncWriteRec") {
        // Record 11 comes last, so a failed write leaves the print request set.
        EXPECT_EQ(Now().Records[11].Data[0], 0x20);
      }
    }
  }
}

TEST_F(Exchange, FailuresWhoseResultIsIgnored) {
  // The exchange goes on past these three failures: the result stays 0, the records are written
  // and the report is printed.
  for (const char* op : {"SyncResetRecordIndex", "SyncUnRegisterConduit", "SyncAddLogEntry"}) {
    SCOPED_TRACE(op);
    SetUp();
    ASSERT_TRUE(SyncHost::AddFault(op, 1, InjectedCode));
    EXPECT_EQ(Run(MakeHandheld(0x20)), 0);
    EXPECT_EQ(doubles.PrintCalls, 1);
    EXPECT_TRUE(SyncHost::WasWritten("TarvoPalmDB"));
  }
}

TEST_F(Exchange, ElevenRecordsFailTheLastRead) {
  const int32_t result = Run(MakeHandheld(0x20, 0, 11));
  EXPECT_NE(result, 0);
  // Call 13 is the twelfth read, for the missing record 11. Comparing with the host's own result
  // shows that its code is returned as it is.
  EXPECT_EQ(result, SyncHost::Calls()[13].Result);
  EXPECT_EQ(Operations(), Join({{"SyncRegisterConduit", "SyncOpenDB"}, Repeat("SyncReadRecordByIndex", 12),
                                {"SyncCloseDB", "SyncUnRegisterConduit"}}));
  EXPECT_FALSE(SyncHost::WasWritten("TarvoPalmDB"));
  EXPECT_EQ(doubles.PrintCalls, 0);
}

TEST_F(Exchange, RecordLargerThanItsBufferFailsTheRead) {
  PalmDb::TPalmDatabase db = MakeHandheld(0x20);
  // One byte more than fits, the smallest size that must be refused.
  db.Records[4].Data.resize(RecordBufferSize + 1);
  EXPECT_EQ(Run(db), SyncHost::SyncErrBufferTooSmall);
  EXPECT_FALSE(SyncHost::WasWritten("TarvoPalmDB"));
}

TEST_F(Exchange, RecordTooShortForItsStructureStopsTheExchange) {
  // Sizes one byte short of each structure check the exact limit (RateTableSize is 2,324, so 2,323
  // must fail); the others are far too short or empty.
  struct Case {
    int Record;
    std::size_t Size;
    const char* Says;
  } const cases[] = {{0, 100, "Record 0 holds 100 bytes"},
                     {0, RateTableSize - 1, "Record 0 holds 2323 bytes"},
                     {11, 9, "Record 11 holds 9 bytes"},
                     {11, 0, "Record 11 holds 0 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    SetUp();
    // Asks for both a download and a report, so that the absence of both shows the sizes are
    // checked before either starts.
    PalmDb::TPalmDatabase db = MakeHandheld(0xB0);
    db.Records[c.Record].Data.resize(c.Size);
    EXPECT_EQ(Run(db), -1);
    EXPECT_EQ(doubles.RefreshCalls, 0);
    EXPECT_EQ(doubles.PrintCalls, 0);
    EXPECT_FALSE(SyncHost::WasWritten("TarvoPalmDB"));
    const std::vector<std::string> log = SyncHost::LogEntries();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "ERROR TarvoPalm\n");
    EXPECT_THAT(log[1], ::testing::HasSubstr(c.Says));
    // All twelve reads come first even when record 0 is the short one. Unlike a failing host call,
    // this is logged, and the result is -1.
    EXPECT_EQ(Operations(), Join({ReadAll, {"SyncCloseDB", "SyncAddLogEntry", "LogAddEntry", "SyncUnRegisterConduit"}}));
  }
}

TEST_F(Exchange, PrinterFailureStillReleasesEverything) {
  doubles.PrintThrows = true;
  // The exception must not leave the exchange; it comes back as a result code. The report runs
  // after the close, so the records are already written, but no log entry is made.
  EXPECT_EQ(Run(MakeHandheld(0x20)), ConduitPlatformFailure);
  EXPECT_EQ(Operations(), Join({ReadAll, WriteAll, {"SyncCloseDB", "SyncUnRegisterConduit"}}));
}

TEST_F(Exchange, TwoExchangesInOneLibraryLifetime) {
  doubles.Download = [] { SetRefreshStatus(RefreshConnectionFailed); };
  EXPECT_EQ(Run(MakeHandheld(0x90)), -1);
  // Renews the host and the doubles only. The library's own globals keep what the failed exchange
  // left, and the second exchange must not report that failure.
  SetUp();
  EXPECT_EQ(Run(MakeHandheld(0x00)), 0);
  EXPECT_EQ(SyncHost::LogEntries(), std::vector<std::string>{"OK TarvoPalm\n"});
  EXPECT_EQ(RefreshStatus, RefreshNone);
}

// The library stays loaded from one HotSync to the next, so each starts
// from what a load sets up, whatever the last one left in memory; an entry
// point called while the exchange runs leaves the exchange's state alone.
TEST_F(Exchange, StartsFromTheStateALoadSetsUp) {
  // Leaves values in the globals that no fresh load would have, as an earlier HotSync might.
  Use_Proxy = true;
  Proxy = "left.over";
  Password = "secret";
  RefreshStatus = RefreshHttpError;
  RefreshMessage = "an earlier failure";
  std::memset(RateTable, 0xEE, RateTableSize);
  bool sawDefaults = false;
  std::string proxyAfterNestedCalls;
  doubles.Download = [&] {
    // Looked at inside the download, since by then the exchange must have put the defaults back,
    // and whatever it does later cannot blur the answer.
    sawDefaults = !Use_Proxy && Proxy == "proxy" && Password.empty() && RefreshMessage.empty();
    Proxy = "set.during.exchange";
    char name[32];
    // Each size starts as that of its buffer. For the action one variable serves as both, so it
    // starts at 4, its own size.
    uint32_t size = sizeof name, action = 4;
    uint8_t args[4] = {};
    GetConduitInfo(eConduitName, args, name, &size);
    GetConduitInfo(eDefaultAction, args, &action, &action);
    CfgConduit(0, nullptr, nullptr);
    // Noted before the exchange goes on, so the check after Run tells what the nested calls did to
    // Proxy and not what the end of the exchange did.
    proxyAfterNestedCalls = Proxy;
  };
  EXPECT_EQ(Run(MakeHandheld(0x90)), 0);
  EXPECT_TRUE(sawDefaults);
  EXPECT_EQ(proxyAfterNestedCalls, "set.during.exchange");
  EXPECT_EQ(SyncHost::LogEntries(), std::vector<std::string>{"OK TarvoPalm\n"});
}

}  // namespace
