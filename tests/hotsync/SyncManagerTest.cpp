/*
 * Exercises the simulated Sync Manager through the calls a conduit makes, and checks its effects
 * through the host's own functions. The host's state is global: loaded databases, handles,
 * injected faults, the call list and the log live until a reset, so the tests reset it before they
 * begin. The usual order is to add or load a database, register, open, read a record into a
 * descriptor, and write the same descriptor back. Writes change the database in memory; the last
 * group of tests also loads handheld files and commits accepted writes to them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "conduit/SyncDecl.h"
#include "support/Eventually.h"
#include "support/SampleDatabase.h"
#include "hotsync/SyncHost.h"

namespace {

using namespace SyncHost;

// Starts each test with a conduit registered and a 13-record database open for writing. These two
// calls are already in the call list when a test looks at it.
class SyncManager : public ::testing::Test {
protected:
  void SetUp() override {
    Reset();
    AddDatabase(SampleDatabase("TarvoPalmDB", 13));
    ASSERT_EQ(SyncRegisterConduit(&m_conduit), 0);
    ASSERT_EQ(SyncOpenDB("TarvoPalmDB", 0, &m_db, eDbOpenReadWrite), 0);
  }
  // The reset also gets rid of handles that a test left open and faults it did not use up.
  void TearDown() override { Reset(); }

  // A descriptor as the conduit sets it up before a read.
  TRawRecordInfo Descriptor(uint16_t index, uint8_t* buffer, uint32_t size) const {
    // All fields are zeroed first, so the ID, attributes, category and size seen after a read can
    // only come from the read.
    TRawRecordInfo rec{};
    rec.FileHandle = m_db;
    rec.RecIndex = index;
    rec.BufferSize = size;
    rec.Buffer = buffer;
    return rec;
  }

  TConduitHandle m_conduit = 0;
  TDbHandle m_db = 0;
};

TEST_F(SyncManager, ReadFillsTheDescriptorAndBuffer) {
  // The sample is built anew with the same arguments, so it must come out the same each time for
  // this comparison to hold.
  const PalmDb::TPalmRecord expected = SampleDatabase("TarvoPalmDB", 13).Records[12];
  uint8_t buffer[5000];
  TRawRecordInfo rec = Descriptor(12, buffer, sizeof buffer);
  ASSERT_EQ(SyncReadRecordByIndex(&rec), 0);
  EXPECT_EQ(rec.RecId, expected.UniqueId);
  EXPECT_EQ(rec.Attribs, expected.Flags());
  EXPECT_EQ(rec.CatId, expected.Category());
  ASSERT_EQ(rec.RecSize, expected.Data.size());
  EXPECT_EQ(0, std::memcmp(buffer, expected.Data.data(), rec.RecSize));
}

TEST_F(SyncManager, RecordLargerThanTheBufferFailsAndWritesNothing) {
  // Record 5 holds 25 bytes; the buffer says it holds 24 and is fenced.
  uint8_t buffer[40];
  // The fill marks the buffer, so a single byte written by the refused read would show.
  std::memset(buffer, 0xCC, sizeof buffer);
  TRawRecordInfo rec = Descriptor(5, buffer, 24);
  const TRawRecordInfo before = rec;
  EXPECT_EQ(SyncReadRecordByIndex(&rec), SyncErrBufferTooSmall);
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0xCC);
  // The descriptor must stay as it was too: a caller gets no size or ID from a read that failed.
  EXPECT_EQ(0, std::memcmp(&rec, &before, sizeof rec));

  // A buffer of exactly the record's size is enough, and the bytes from 25 on must still hold the
  // fill.
  rec.BufferSize = 25;
  EXPECT_EQ(SyncReadRecordByIndex(&rec), 0);
  for (std::size_t i = 25; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC) << i;
}

TEST_F(SyncManager, RejectsWhatTheHandheldDoesNotHold) {
  uint8_t buffer[5000];
  // Indexes start at 0, so 13 is the first one past the 13 records.
  TRawRecordInfo pastLast = Descriptor(13, buffer, sizeof buffer);
  EXPECT_EQ(SyncReadRecordByIndex(&pastLast), SyncErrBadIndex);
  TRawRecordInfo badHandle = Descriptor(0, buffer, sizeof buffer);
  badHandle.FileHandle = static_cast<TDbHandle>(m_db + 1);
  EXPECT_EQ(SyncReadRecordByIndex(&badHandle), SyncErrBadHandle);

  TDbHandle other = 0;
  EXPECT_EQ(SyncOpenDB("NoSuchDB", 0, &other, eDbOpenRead), SyncErrNotFound);
  // The name exists but the card number differs, and that alone makes the database not found.
  EXPECT_EQ(SyncOpenDB("TarvoPalmDB", 1, &other, eDbOpenRead), SyncErrNotFound);

  TRawRecordInfo unknownId = Descriptor(0, buffer, sizeof buffer);
  // A successful read fills in everything a write needs, so changing the ID afterwards leaves it
  // as the only cause of the refusal.
  ASSERT_EQ(SyncReadRecordByIndex(&unknownId), 0);
  unknownId.RecId = 0x123;
  EXPECT_EQ(SyncWriteRec(&unknownId), SyncErrNotFound);
  EXPECT_FALSE(WasWritten("TarvoPalmDB"));
}

// The write finds its record by the ID that the read put in the descriptor. Flags and category
// arrive in separate fields and are stored as one byte: 0x40 and 9 give 0x49.
TEST_F(SyncManager, WriteReplacesTheRecordWithThatId) {
  uint8_t buffer[5000];
  TRawRecordInfo rec = Descriptor(7, buffer, sizeof buffer);
  ASSERT_EQ(SyncReadRecordByIndex(&rec), 0);
  std::memcpy(buffer, "NEW", 3);
  // The new size is shorter than the old record, so the stored data must shrink to three bytes and
  // keep no old tail.
  rec.RecSize = 3;
  rec.Attribs = 0x40;
  rec.CatId = 9;
  ASSERT_EQ(SyncWriteRec(&rec), 0);

  const PalmDb::TPalmDatabase now = *Database("TarvoPalmDB");
  const PalmDb::TPalmDatabase before = SampleDatabase("TarvoPalmDB", 13);
  EXPECT_EQ(now.Records[7].Data, (std::vector<uint8_t>{'N', 'E', 'W'}));
  EXPECT_EQ(now.Records[7].Attributes, 0x49);
  EXPECT_EQ(now.Records[7].UniqueId, before.Records[7].UniqueId);
  for (std::size_t i = 0; i < now.Records.size(); ++i)
    if (i != 7) {
      EXPECT_EQ(now.Records[i].Data, before.Records[i].Data) << i;
    }
  EXPECT_TRUE(WasWritten("TarvoPalmDB"));
}

// A write names its record by ID alone, so a repeated ID could send it to the wrong record. The
// host must therefore show the conduit distinct, nonzero IDs even if the database given to it has
// neither.
TEST(SyncManagerIds, WriteLandsOnTheRecordItWasReadFromWhenIdsRepeat) {
  struct {
    const char* Shape;
    std::vector<int> SameIdAs;  // per record: the record whose ID it takes, or -1 for its own; -2 for 0
  } const cases[] = {
      {"record 5 repeats record 0", {-1, -1, -1, -1, -1, 0, -1}},
      {"all zero", {-2, -2, -2, -2, -2, -2, -2}},
  };
  for (const auto& c : cases) {
    Reset();
    PalmDb::TPalmDatabase db = SampleDatabase("TarvoPalmDB", static_cast<int>(c.SameIdAs.size()));
    // An ID is copied from the record named in the table: in the first case record 5 takes that of
    // record 0, and a write meant for 5 could land on 0.
    for (std::size_t i = 0; i < c.SameIdAs.size(); ++i)
      if (c.SameIdAs[i] != -1) db.Records[i].UniqueId = c.SameIdAs[i] == -2 ? 0 : db.Records[c.SameIdAs[i]].UniqueId;
    AddDatabase(db);
    TConduitHandle conduit;
    TDbHandle handle;
    ASSERT_EQ(SyncRegisterConduit(&conduit), 0);
    ASSERT_EQ(SyncOpenDB("TarvoPalmDB", 0, &handle, eDbOpenReadWrite), 0);
    std::vector<uint32_t> ids;
    for (uint16_t index = 0; index < c.SameIdAs.size(); ++index) {
      uint8_t buffer[100];
      TRawRecordInfo rec{};
      rec.FileHandle = handle;
      rec.RecIndex = index;
      rec.BufferSize = sizeof buffer;
      rec.Buffer = buffer;
      ASSERT_EQ(SyncReadRecordByIndex(&rec), 0) << c.Shape;
      ids.push_back(rec.RecId);
      // All records are read to collect their IDs, but only record 5 is written.
      if (index != 5) continue;
      buffer[0] = 'W';
      rec.RecSize = 1;
      ASSERT_EQ(SyncWriteRec(&rec), 0) << c.Shape;
    }
    // Sorting puts equal IDs side by side, where adjacent_find sees them, and puts a zero at the
    // front for the next check.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << c.Shape << ": the conduit sees an ID twice";
    EXPECT_EQ(ids.front() == 0, false) << c.Shape;
    const PalmDb::TPalmDatabase now = *Database("TarvoPalmDB");
    for (std::size_t i = 0; i < now.Records.size(); ++i)
      EXPECT_EQ(now.Records[i].Data, i == 5 ? std::vector<uint8_t>{'W'} : db.Records[i].Data) << c.Shape << " " << i;
  }
}

TEST_F(SyncManager, WriteNeedsWriteModeAndASoundDescriptor) {
  TDbHandle readOnly = 0;
  // The write mode belongs to the handle, not the database: the same database is now open twice,
  // and only the fixture's handle may write.
  ASSERT_EQ(SyncOpenDB("TarvoPalmDB", 0, &readOnly, eDbOpenRead), 0);
  EXPECT_NE(readOnly, m_db);
  uint8_t buffer[5000];
  TRawRecordInfo rec = Descriptor(1, buffer, sizeof buffer);
  rec.FileHandle = readOnly;
  ASSERT_EQ(SyncReadRecordByIndex(&rec), 0);
  EXPECT_EQ(SyncWriteRec(&rec), SyncErrReadOnly);

  rec.FileHandle = m_db;
  // A record size beyond the buffer would make the host read past its end, so it is refused. The
  // size is set back to 1 before the category is tested, so that each refusal has one cause.
  rec.RecSize = rec.BufferSize + 1;
  EXPECT_EQ(SyncWriteRec(&rec), SyncErrBadArgument);
  rec.RecSize = 1;
  // The category shares a byte with the flags and has four bits, so 15 is the highest and 16 the
  // first refused.
  rec.CatId = 16;
  EXPECT_EQ(SyncWriteRec(&rec), SyncErrBadArgument);
  EXPECT_FALSE(WasWritten("TarvoPalmDB"));
}

TEST_F(SyncManager, InjectedFaultHitsTheNthCallOfItsOperationOnly) {
  // Calls are counted for each operation separately: the register and open calls before this do
  // not count, and the third read fails.
  ASSERT_TRUE(AddFault("SyncReadRecordByIndex", 3, 0x1234));
  ASSERT_TRUE(AddFault("SyncCloseDB:1:-7"));
  uint8_t buffer[5000];
  std::vector<int32_t> results;
  for (uint16_t index = 0; index < 5; ++index) {
    TRawRecordInfo rec = Descriptor(index, buffer, sizeof buffer);
    results.push_back(SyncReadRecordByIndex(&rec));
  }
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0x1234, 0, 0}));
  // The fault is used up by the first close, so the same handle can be closed again with success.
  EXPECT_EQ(SyncCloseDB(m_db), -7);
  EXPECT_EQ(OpenDatabaseCount(), 1) << "a failed close leaves the database open";
  EXPECT_EQ(SyncCloseDB(m_db), 0);

  const std::vector<TSyncCall> calls = Calls();
  // The nine calls are register, open, five reads and two closes. Index 4 is thus the third read,
  // the failed one, which asked for record 2; a failed call is listed with its result.
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[4].Operation, "SyncReadRecordByIndex");
  EXPECT_EQ(calls[4].RecIndex, 2);
  EXPECT_EQ(calls[4].Result, 0x1234);
}

TEST(SyncHostFaults, ParsesTheCommandLineForm) {
  // The form is operation, which call, and code, with colons between them. The code may be
  // decimal, negative or hexadecimal and must fit 32 bits: 0xFFFFFFFF is taken as -1, while
  // 4294967296 is one too large. Call numbers start at 1, and operation names must match in case.
  struct {
    const char* FaultText;
    int Nth;  // 0: refused
    int32_t Code;
  } const cases[] = {
      {"SyncAddLogEntry:1:16385", 1, 16385},       {"SyncAddLogEntry:2:0x4001", 2, 0x4001},
      {"SyncAddLogEntry:1:-1", 1, -1},             {"SyncAddLogEntry:1:0xFFFFFFFF", 1, -1},
      {"SyncAddLogEntry:1:0X10", 1, 16},           {"SyncWriteRec:0:5", 0, 0},
      {"SyncWriteRec:3", 0, 0},                    {"SyncWriteRec::5", 0, 0},
      {"SyncWriteRec:1:0x", 0, 0},                 {"SyncWriteRec:1:12a", 0, 0},
      {"SyncWriteRec:1:4294967296", 0, 0},         {"NoSuchCall:1:5", 0, 0},
      {"syncwriterec:1:5", 0, 0},                  {"", 0, 0},
  };
  for (const auto& c : cases) {
    // The reset drops the fault and the call counts of the case before, so counting starts again
    // at 1.
    Reset();
    EXPECT_EQ(AddFault(std::string(c.FaultText)), c.Nth > 0) << c.FaultText;
    // The calls before the chosen one must succeed. A refused text has 0 here, so the loop makes
    // no call for it.
    for (int call = 1; call <= c.Nth; ++call)
      EXPECT_EQ(SyncAddLogEntry("x\n"), call == c.Nth ? c.Code : 0) << c.FaultText << " call " << call;
  }
  // Faults can be set for each of these operations too; the codes are never used, since no call is
  // made before the reset.
  for (const char* operation : {"SyncRegisterConduit", "SyncUnRegisterConduit", "SyncOpenDB", "SyncCloseDB",
                                "SyncReadRecordByIndex", "SyncResetRecordIndex", "SyncWriteRec", "SyncYieldCycles",
                                "LogAddEntry"})
    EXPECT_TRUE(AddFault(std::string(operation) + ":1:1")) << operation;
  Reset();
}

TEST_F(SyncManager, LogKeepsBothFunctionsInOneOrderAndFeedsTheSink) {
  std::vector<std::string> seen;
  // The sink is called with each entry as it is logged, so it must see the same texts in the same
  // order as the stored log.
  SetLogSink([&](const std::string& text) { seen.push_back(text); });
  SyncAddLogEntry("ERROR TarvoPalm\n");
  LogAddEntry("TarvoPalm Conduit: connection failed", -1, 0);
  SyncAddLogEntry("OK TarvoPalm\n");
  const std::vector<std::string> expected = {"ERROR TarvoPalm\n", "TarvoPalm Conduit: connection failed",
                                             "OK TarvoPalm\n"};
  EXPECT_EQ(LogEntries(), expected);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Calls().back().Operation, "SyncAddLogEntry");
  // The call list keeps the logged text as the call's name, and both log functions appear in it.
  EXPECT_EQ(Calls()[Calls().size() - 2].Name, "TarvoPalm Conduit: connection failed");
}

TEST_F(SyncManager, RecordsCallsButCountsYields) {
  // Yields are frequent, so they are counted and left out of the call list, where they would crowd
  // out the rest.
  for (int i = 0; i < 50; ++i) SyncYieldCycles(1);
  SyncResetRecordIndex(m_db);
  SyncCloseDB(m_db);
  SyncUnRegisterConduit(m_conduit);
  // The handle has just been given up, and the next call uses one that was never handed out. Both
  // are bad unregistrations, which makes the count 2, while the first one succeeded.
  SyncUnRegisterConduit(m_conduit);
  SyncUnRegisterConduit(12345);

  const std::vector<TSyncCall> calls = Calls();
  std::vector<std::string> operations;
  for (const TSyncCall& call : calls) operations.push_back(call.Operation);
  EXPECT_EQ(operations, (std::vector<std::string>{"SyncRegisterConduit", "SyncOpenDB", "SyncResetRecordIndex",
                                                  "SyncCloseDB", "SyncUnRegisterConduit", "SyncUnRegisterConduit",
                                                  "SyncUnRegisterConduit"}));
  EXPECT_EQ(calls[1].Name, "TarvoPalmDB");
  EXPECT_EQ(calls[1].OpenMode, eDbOpenReadWrite);
  EXPECT_EQ(calls[1].CardNo, 0);
  EXPECT_EQ(calls[1].Db, m_db);
  EXPECT_EQ(calls[3].Db, m_db);
  EXPECT_EQ(YieldCount(), 50);
  EXPECT_EQ(calls[4].Result, 0);
  EXPECT_EQ(calls[5].Result, SyncErrNotRegistered);
  EXPECT_EQ(BadUnregisterCount(), 2);
  EXPECT_FALSE(ConduitRegistered());
  EXPECT_EQ(OpenDatabaseCount(), 0);
  EXPECT_FALSE(OverlapDetected());
}

TEST_F(SyncManager, CallDuringAnotherCallIsDetected) {
  // The read stays in progress until the yield has overlapped it (the
  // delay is only its bound).
  SetCallDelay("SyncReadRecordByIndex", 60000);
  // Starts as 0, so if the thread never gets to yield, the check for the overlap error fails.
  std::atomic<int32_t> yieldResult{0};
  // The second thread waits until the host reports the read as running. Yielding at once could
  // come before the read, and nothing would overlap.
  std::thread keepAlive([&] {
    if (TestWait::WaitUntil([] { return CallInProgress() == "SyncReadRecordByIndex"; })) yieldResult = SyncYieldCycles(1);
  });
  uint8_t buffer[5000];
  TRawRecordInfo rec = Descriptor(0, buffer, sizeof buffer);
  EXPECT_EQ(SyncReadRecordByIndex(&rec), 0) << "the call in progress goes on";
  // The join comes before the results are checked: only then is the yield's result final, and the
  // thread uses local variables that must outlive it.
  keepAlive.join();
  EXPECT_EQ(yieldResult, SyncErrOverlap);
  EXPECT_TRUE(OverlapDetected());
  // The description names the call that came in second first, then the one it interrupted.
  EXPECT_EQ(OverlapDescription(), "SyncYieldCycles began while SyncReadRecordByIndex was in progress");
}

TEST_F(SyncManager, CallsOneAfterAnotherFromTwoThreadsAreNoOverlap) {
  std::thread other([] {
    for (int i = 0; i < 20; ++i) SyncYieldCycles(1);
  });
  // Waiting for the thread here puts all its calls before the read. Only calls that overlap in
  // time count, not calls from different threads.
  other.join();
  uint8_t buffer[5000];
  TRawRecordInfo rec = Descriptor(0, buffer, sizeof buffer);
  EXPECT_EQ(SyncReadRecordByIndex(&rec), 0);
  EXPECT_FALSE(OverlapDetected());
}

// Gives each test a directory that stands for a handheld, with two databases and one file that is
// none.
class HandheldFiles : public ::testing::Test {
protected:
  void SetUp() override {
    Reset();
    m_dir = TestDirectory(std::string("handheld-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    Write("TarvoPalmDB.pdb", SampleDatabase("TarvoPalmDB", 12));
    // The file name differs from the database name inside it, and its extension is in capitals, so
    // the tests show which name counts and that both spellings load.
    Write("Other.PDB", SampleDatabase("OtherDB", 2));
    // Loading the directory must pass over this file; taken for a database, it would make the
    // whole load fail.
    std::ofstream(m_dir + "/notes.txt") << "not a database";
  }
  void TearDown() override { Reset(); }

  void Write(const std::string& file, const PalmDb::TPalmDatabase& db) {
    const TResult<void> written = PalmDb::WriteDatabaseFile(m_dir + "/" + file, db);
    // A failed assertion leaves only this helper, but the failure is still recorded for the test.
    ASSERT_TRUE(written) << written.Message();
  }
  std::vector<uint8_t> Bytes(const std::string& file) const { return FileBytes(m_dir + "/" + file); }

  std::string m_dir;
};

TEST_F(HandheldFiles, LoadsDatabasesByTheNameInTheirHeader) {
  ASSERT_TRUE(LoadHandheld(m_dir));
  EXPECT_TRUE(Database("TarvoPalmDB"));
  EXPECT_TRUE(Database("OtherDB"));
  EXPECT_FALSE(Database("Other"));

  // Without the reset the databases from the directory would still be there, and the check that
  // only one was loaded would mean nothing.
  Reset();
  ASSERT_TRUE(LoadHandheld(m_dir + "/Other.PDB"));
  EXPECT_TRUE(Database("OtherDB"));
  EXPECT_FALSE(Database("TarvoPalmDB"));
}

TEST_F(HandheldFiles, LoadFaultsNameTheFile) {
  std::ofstream(m_dir + "/Broken.pdb") << "too short";
  auto result = LoadHandheld(m_dir);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.Error().Kind, TLoadError::InvalidDatabase);
  EXPECT_THAT(result.Message(), ::testing::HasSubstr("Broken.pdb: header is 9 bytes"));
  // The other files are valid, but one bad file refuses the whole load, so the conduit never meets
  // half a handheld.
  EXPECT_FALSE(Database("TarvoPalmDB")) << "nothing is loaded from a handheld with a bad file";

  std::filesystem::remove(m_dir + "/Broken.pdb");
  // Two files now hold a database of the same name. Since databases are found by name, the load is
  // refused and the message gives that name.
  Write("Copy.pdb", SampleDatabase("OtherDB", 1));
  result = LoadHandheld(m_dir);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.Error().Kind, TLoadError::InvalidDatabase);
  EXPECT_THAT(result.Message(), ::testing::HasSubstr("\"OtherDB\""));

  const auto absent = LoadHandheld(m_dir + "/absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.Error().Kind, TLoadError::NotReadable);
}

TEST_F(HandheldFiles, AcceptedWritesSurviveALaterFailureAndOnlyWrittenFilesAreStored) {
  ASSERT_TRUE(LoadHandheld(m_dir));
  // The untouched file is changed behind the host's back: were it rewritten,
  // the change would be gone.
  Write("Other.PDB", SampleDatabase("OtherDB", 1));
  // The bytes are taken after the change on disk and after the load, so the host's copy in memory
  // differs from them and a rewrite would show.
  const std::vector<uint8_t> otherBefore = Bytes("Other.PDB");

  ASSERT_TRUE(AddFault("SyncWriteRec:3:0x4321"));
  TConduitHandle conduit;
  TDbHandle db;
  ASSERT_EQ(SyncRegisterConduit(&conduit), 0);
  ASSERT_EQ(SyncOpenDB("TarvoPalmDB", 0, &db, eDbOpenReadWrite), 0);
  // Each record has its own 5000-byte stretch, so the data of one read does not overwrite that of
  // another.
  std::vector<uint8_t> buffers(3 * 5000);
  int32_t result = 0;
  // The loop stops at the first failed write, as a conduit would. Records 0 and 1 are accepted
  // with the first bytes 0xF0 and 0xF1, and the write of record 2 fails.
  for (uint16_t index = 0; index < 3 && result == 0; ++index) {
    TRawRecordInfo rec{};
    rec.FileHandle = db;
    rec.RecIndex = index;
    rec.BufferSize = 5000;
    rec.Buffer = &buffers[index * 5000];
    ASSERT_EQ(SyncReadRecordByIndex(&rec), 0);
    rec.Buffer[0] = static_cast<uint8_t>(0xF0 + index);
    result = SyncWriteRec(&rec);
  }
  EXPECT_EQ(result, 0x4321);
  EXPECT_EQ(SyncCloseDB(db), 0);

  // Nothing is on disk until this call. It must store the two accepted writes even though a later
  // one failed.
  const TResult<void> committed = CommitWrites();
  ASSERT_TRUE(committed) << committed.Message();
  const auto read = PalmDb::ReadDatabaseFile(m_dir + "/TarvoPalmDB.pdb");
  ASSERT_TRUE(read) << read.Message();
  const PalmDb::TPalmDatabase& stored = read.Value();
  const PalmDb::TPalmDatabase original = SampleDatabase("TarvoPalmDB", 12);
  EXPECT_EQ(stored.Records[0].Data[0], 0xF0);
  EXPECT_EQ(stored.Records[1].Data[0], 0xF1);
  EXPECT_EQ(stored.Records[2].Data, original.Records[2].Data) << "the failed write changed nothing";
  // The descriptors came from reads, so writing them back must leave flags, categories and IDs as
  // they were in all records.
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(stored.Records[i].Attributes, original.Records[i].Attributes) << i;
    EXPECT_EQ(stored.Records[i].UniqueId, original.Records[i].UniqueId) << i;
  }
  EXPECT_EQ(Bytes("Other.PDB"), otherBefore);
}

}  // namespace
