/*
 * Checks how a handheld database becomes file bytes and comes back, and how its file is replaced
 * on disk. The format tests serialize a sample, sometimes damage the image at fixed header
 * offsets, and parse it again, so that one helper pair serves both directions. The ID tests work
 * on a database in memory alone. The file tests share a fixture that first stores a known file,
 * then make a write succeed or fail and compare the directory and the bytes with what was there
 * before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "hotsync/PalmDatabase.h"
#include "platform/base/AtomicFile.h"
#include "support/SampleDatabase.h"

namespace {

using PalmDb::TPalmDatabase;

// A failed serialization is reported but does not end the test: the caller gets an empty vector,
// and its own comparison then fails as well.
std::vector<uint8_t> Image(const TPalmDatabase& db) {
  TResult<std::vector<uint8_t>> bytes = PalmDb::SerializeDatabase(db);
  EXPECT_TRUE(bytes) << bytes.Message();
  return bytes ? bytes.Value() : std::vector<uint8_t>();
}

// The file name is only there for the error text. A failed parse is reported and yields an empty
// database, so the caller can go on.
TPalmDatabase Parse(const std::vector<uint8_t>& bytes) {
  TResult<TPalmDatabase> db = PalmDb::ParseDatabase(bytes.data(), bytes.size(), "x.pdb");
  EXPECT_TRUE(db) << db.Message();
  return db ? db.Value() : TPalmDatabase();
}

// Overwrites bytes that must already exist, most significant first: 5000 in 2 bytes becomes 0x13,
// 0x88. A value wider than the count loses its high bytes.
void PutNumber(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// Reads the 4-byte counterpart of PutNumber, so an offset can be read, shifted and put back.
uint32_t GetNumber(const std::vector<uint8_t>& bytes, std::size_t offset) {
  return (uint32_t(bytes[offset]) << 24) | (bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) | bytes[offset + 3];
}

// Compares field by field rather than as one image, so a failure names the field that differs.
void ExpectSame(const TPalmDatabase& a, const TPalmDatabase& b) {
  EXPECT_EQ(a.NameField, b.NameField);
  EXPECT_EQ(a.Attributes, b.Attributes);
  EXPECT_EQ(a.Version, b.Version);
  EXPECT_EQ(a.CreationDate, b.CreationDate);
  EXPECT_EQ(a.ModificationDate, b.ModificationDate);
  EXPECT_EQ(a.BackupDate, b.BackupDate);
  EXPECT_EQ(a.ModificationNumber, b.ModificationNumber);
  EXPECT_EQ(a.Type, b.Type);
  EXPECT_EQ(a.Creator, b.Creator);
  EXPECT_EQ(a.UniqueIdSeed, b.UniqueIdSeed);
  EXPECT_EQ(a.NextRecordListId, b.NextRecordListId);
  EXPECT_EQ(a.AppInfo, b.AppInfo);
  EXPECT_EQ(a.SortInfo, b.SortInfo);
  // The record counts must agree before the loop indexes both lists. The assertion leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(a.Records.size(), b.Records.size());
  for (std::size_t i = 0; i < a.Records.size(); ++i) {
    EXPECT_EQ(a.Records[i].Attributes, b.Records[i].Attributes) << "record " << i;
    EXPECT_EQ(a.Records[i].UniqueId, b.Records[i].UniqueId) << "record " << i;
    EXPECT_EQ(a.Records[i].Data, b.Records[i].Data) << "record " << i;
  }
}

TEST(PalmDatabaseFormat, WritesTheStandardLayout) {
  TPalmDatabase db;
  db.SetName("AB");
  db.Attributes = 0x0008;
  db.Version = 1;
  db.CreationDate = 0x01020304;
  db.ModificationNumber = 5;
  db.Type = PalmDb::FourCharCode("Data");
  db.Creator = PalmDb::FourCharCode("KXvn");
  db.NextRecordListId = 0;
  db.AppInfo = {0xA1};
  // The attribute byte 0x53 holds the flags 0x50 and category 3. The single app-info byte sits at
  // 88, which puts this record's data at 89.
  db.Records.push_back({0x53, 0xABCDEF, {0x10, 0x20, 0x30}});

  // The name field takes 32 bytes and is filled up with zeros; the other header fields start right
  // behind it.
  std::vector<uint8_t> expected(32, 0);
  expected[0] = 'A';
  expected[1] = 'B';
  const uint8_t rest[] = {
      0x00, 0x08, 0x00, 0x01,                          // attributes, version
      0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,  // creation, modification, backup
      0, 0, 0, 5,                                      // modification number
      0, 0, 0, 88, 0, 0, 0, 0,                         // app-info at 78 + 8 + 2, no sort-info
      'D', 'a', 't', 'a', 'K', 'X', 'v', 'n',          // type, creator
      0, 0, 0, 0, 0, 0, 0, 0,                          // unique ID seed, next record list
      0x00, 0x01,                                      // record count
      0, 0, 0, 89, 0x53, 0xAB, 0xCD, 0xEF,             // the record's entry
      0x00, 0x00,                                      // gap
      0xA1, 0x10, 0x20, 0x30};
  expected.insert(expected.end(), std::begin(rest), std::end(rest));
  EXPECT_EQ(Image(db), expected);
}

TEST(PalmDatabaseFormat, RoundTripKeepsEveryByte) {
  TPalmDatabase db = SampleDatabase("TarvoPalmDB", 14);
  db.AppInfo = {1, 2, 3, 4, 5, 0, 0xFF};
  db.SortInfo = {9, 8, 7};
  db.Records[3].Data.clear();  // an empty record between others
  // The name has 11 characters and its zero is at index 11, so index 20 is never part of the name
  // as read back.
  db.NameField[20] = 0x77;     // padding behind the name's zero is kept too

  const std::vector<uint8_t> bytes = Image(db);
  const TPalmDatabase parsed = Parse(bytes);
  ExpectSame(db, parsed);
  EXPECT_EQ(parsed.Name(), "TarvoPalmDB");
  EXPECT_EQ(parsed.Records[12].Category(), 12);
  EXPECT_EQ(parsed.Records[13].Flags(), 0x10);
  // Comparing the images as well catches a byte that the parser drops and the field comparison
  // does not look at.
  EXPECT_EQ(Image(parsed), bytes);
}

TEST(PalmDatabaseFormat, TrustsRecordOffsetsNotTheGap) {
  const TPalmDatabase db = SampleDatabase("Gapless", 3);
  std::vector<uint8_t> bytes = Image(db);
  // The gap follows the last list entry: 78 + 3 * 8 = 102, so it is bytes 102 and 103.
  const std::size_t gap = PalmDb::HeaderSize + 3 * PalmDb::RecordEntrySize;

  std::vector<uint8_t> filledGap = bytes;
  // Nonzero gap bytes must be ignored and must not end up in a record.
  filledGap[gap] = filledGap[gap + 1] = 0xEE;
  ExpectSame(db, Parse(filledGap));

  std::vector<uint8_t> noGap = bytes;
  // Without the gap all record data lies two bytes lower, so each entry's offset is lowered by 2
  // as well. Only the record offsets are changed, which suits a sample without app-info or
  // sort-info; such a block would need its own offset lowered too.
  noGap.erase(noGap.begin() + gap, noGap.begin() + gap + 2);
  for (int i = 0; i < 3; ++i) {
    const std::size_t entry = PalmDb::HeaderSize + i * PalmDb::RecordEntrySize;
    PutNumber(noGap, entry, GetNumber(noGap, entry) - 2, 4);
  }
  ExpectSame(db, Parse(noGap));
}

TEST(PalmDatabaseFormat, RejectsCorruptFilesNamingFileAndFault) {
  TPalmDatabase db = SampleDatabase("Broken", 3);
  // Both optional blocks are present so that their offsets, at 52 and 56 in the header, are in use
  // before a case damages them.
  db.AppInfo = {1, 2, 3, 4};
  db.SortInfo = {5, 6};
  const std::vector<uint8_t> good = Image(db);
  const std::size_t entry0 = PalmDb::HeaderSize;
  const std::size_t entry1 = entry0 + PalmDb::RecordEntrySize;
  const std::size_t entry2 = entry1 + PalmDb::RecordEntrySize;
  const uint32_t size = static_cast<uint32_t>(good.size());

  // Each case damages a valid image in one way and gives a part of the message expected for it.
  // The numbers are header offsets: 33 is the low attribute byte, 52 app-info, 56 sort-info, 76
  // the record count. With a count of 4 the list would end at 78 + 32 = 110, but the app-info
  // already starts at 78 + 24 + 2 = 104, so list and data overlap.
  struct {
    const char* Fault;
    std::function<void(std::vector<uint8_t>&)> Corrupt;
    const char* Message;
  } const cases[] = {
      {"empty file", [](auto& b) { b.clear(); }, "header is 0 bytes, a Palm database header needs 78"},
      {"short header", [](auto& b) { b.resize(40); }, "header is 40 bytes"},
      {"list cut short", [](auto& b) { b.resize(PalmDb::HeaderSize + 12); }, "record count 3 does not fit the file"},
      {"huge count", [](auto& b) { PutNumber(b, 76, 5000, 2); }, "record count 5000 does not fit the file"},
      {"list overlaps data", [](auto& b) { PutNumber(b, 76, 4, 2); }, "record list does not fit"},
      {"app-info inside list", [&](auto& b) { PutNumber(b, 52, entry1, 4); }, "record list does not fit"},
      {"record outside", [&](auto& b) { PutNumber(b, entry1, size + 1, 4); }, "record 1 offset"},
      {"record out of order",
       [&](auto& b) { PutNumber(b, entry2, GetNumber(b, entry1) - 1, 4); },
       "record 2 offset"},
      {"app-info outside", [&](auto& b) { PutNumber(b, 52, size + 10, 4); }, "app-info offset"},
      {"sort-info outside", [&](auto& b) { PutNumber(b, 56, size + 10, 4); }, "sort-info offset"},
      {"sort-info behind records",
       [&](auto& b) { PutNumber(b, 56, GetNumber(b, entry0) + 1, 4); },
       "sort-info offset"},
      {"resource database", [](auto& b) { b[33] |= 0x01; }, "resource database"},
      {"past the cap", [](auto& b) { b.resize(PalmDb::MaxDatabaseFileSize + 1); },
       "is 67108865 bytes, larger than any handheld database can be (at most 67108864)"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, or the faults would add up and an earlier check would
    // hide the one being tested.
    std::vector<uint8_t> bytes = good;
    c.Corrupt(bytes);
    const TResult<TPalmDatabase> parsed = PalmDb::ParseDatabase(bytes.data(), bytes.size(), "dir/Broken.pdb");
    const std::string& error = parsed.Message();
    EXPECT_FALSE(parsed) << c.Fault;
    // The path must open the message exactly as it was passed in, directory included; a path found
    // further along does not pass.
    EXPECT_EQ(error.rfind("dir/Broken.pdb: ", 0), 0u) << c.Fault << ": " << error;
    EXPECT_THAT(error, ::testing::HasSubstr(c.Message)) << c.Fault << ": " << error;
  }
  // Out of order names both offsets; outside names the file's size.
  std::vector<uint8_t> bytes = good;
  // An offset equal to the size could still mark an empty last record, so the test goes one past
  // it.
  PutNumber(bytes, entry1, size + 1, 4);
  const std::string error = PalmDb::ParseDatabase(bytes.data(), bytes.size(), "f").Message();
  EXPECT_THAT(error, ::testing::HasSubstr("outside the file (" + std::to_string(size) + " bytes)"));
}

TEST(PalmDatabaseFormat, RefusesToStoreWhatTheFormatCannotHold) {
  TPalmDatabase db = SampleDatabase("Wide", 2);
  // A list entry has three bytes for the ID, so 0xFFFFFF is the largest that fits and this is the
  // first that does not. Storing it must fail rather than cut it down to 0.
  db.Records[1].UniqueId = 0x1000000;
  const TResult<std::vector<uint8_t>> bytes = PalmDb::SerializeDatabase(db);
  const std::string& error = bytes.Message();
  EXPECT_FALSE(bytes);
  EXPECT_THAT(error, ::testing::HasSubstr("record 1 unique ID 0x1000000"));
}

TEST(PalmDatabaseFormat, RefusesToStoreMoreThanTheCap) {
  TPalmDatabase db = SampleDatabase("Big", 0);
  // The app-info alone fills the whole allowance, so the header in front of it takes the total
  // over the cap even without records.
  db.AppInfo.resize(PalmDb::MaxDatabaseFileSize);
  const TResult<std::vector<uint8_t>> bytes = PalmDb::SerializeDatabase(db);
  const std::string& error = bytes.Message();
  EXPECT_FALSE(bytes);
  EXPECT_THAT(error, ::testing::HasSubstr("more than the 67108864"));
}

// A record keeps its ID if it is nonzero and no earlier record has it; otherwise it takes the next
// free one from the seed on. In the fourth case seed 0 is no valid ID and 1 and 2 are in use, so
// the zeros become 3 and 4 and the seed ends at 5. ID 2 belongs to a record behind the first zero,
// so the IDs in use must be known before any is given out. In the last case the count passes
// 0xFFFFFF, skips 0 and gives 1.
TEST(PalmDatabaseIds, RepeatedAndZeroIdsGetFreshOnesFromTheSeed) {
  struct {
    const char* Shape;
    std::vector<uint32_t> Ids;
    uint32_t Seed;
    std::vector<uint32_t> Expected;
    uint32_t ExpectedSeed;
  } const cases[] = {
      {"unique", {5, 9, 7}, 3, {5, 9, 7}, 3},
      {"all zero", {0, 0, 0}, 0x40, {0x40, 0x41, 0x42}, 0x43},
      {"later repeats an earlier", {0x10, 0x11, 0x10}, 0x10, {0x10, 0x11, 0x12}, 0x13},
      {"seed 0 and IDs in use skipped", {1, 0, 2, 0}, 0, {1, 3, 2, 4}, 5},
      {"wraps past 24 bits", {0xFFFFFF, 0xFFFFFF}, 0xFFFFFF, {0xFFFFFF, 1}, 2},
  };
  for (const auto& c : cases) {
    TPalmDatabase db = SampleDatabase("Ids", static_cast<int>(c.Ids.size()));
    db.UniqueIdSeed = c.Seed;
    for (std::size_t i = 0; i < c.Ids.size(); ++i) db.Records[i].UniqueId = c.Ids[i];
    const TPalmDatabase before = db;
    const std::vector<std::size_t> changed = PalmDb::GiveFreshUniqueIds(db);
    std::vector<uint32_t> ids;
    for (std::size_t i = 0; i < db.Records.size(); ++i) {
      ids.push_back(db.Records[i].UniqueId);
      EXPECT_EQ(db.Records[i].Data, before.Records[i].Data) << c.Shape;
      // The returned list must hold the index of each record whose ID changed and of no other, so
      // both directions are compared.
      const bool listed = std::find(changed.begin(), changed.end(), i) != changed.end();
      EXPECT_EQ(listed, ids.back() != c.Ids[i]) << c.Shape << " record " << i;
    }
    EXPECT_EQ(ids, c.Expected) << c.Shape;
    EXPECT_EQ(db.UniqueIdSeed, c.ExpectedSeed) << c.Shape;
  }
}

// Gives each test a directory holding one valid database file, and keeps that file's bytes for
// comparison.
class AtomicReplace : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory is named after the running test, so tests do not share files; emptying it
    // first removes what an earlier run left behind.
    m_dir = TestDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_path = m_dir + "/TarvoPalmDB.pdb";
    const TResult<void> written = PalmDb::WriteDatabaseFile(m_path, SampleDatabase("Before", 12));
    // A fatal failure here makes the framework skip the test body, so no test runs without its
    // starting file.
    ASSERT_TRUE(written) << written.Message();
    m_before = FileBytes(m_path);
  }
  // The injected failure outlives the test object; left set, it would break the writes of the
  // tests that follow.
  void TearDown() override { AtomicFile::FailStepForTesting(std::nullopt); }

  // The order of a directory listing is not defined, so the tests compare it only where one name
  // is expected, or by its size.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    return names;
  }

  std::string m_dir;
  std::string m_path;
  std::vector<uint8_t> m_before;
};

TEST_F(AtomicReplace, ReplacesTheFileAndLeavesNothingElse) {
  const TResult<void> written = PalmDb::WriteDatabaseFile(m_path, SampleDatabase("After", 13));
  ASSERT_TRUE(written) << written.Message();
  const auto back = PalmDb::ReadDatabaseFile(m_path);
  ASSERT_TRUE(back) << back.Message();
  ExpectSame(back.Value(), SampleDatabase("After", 13));
  // A temporary file left beside the database would show up as a second name.
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TarvoPalmDB.pdb"});
}

TEST_F(AtomicReplace, OriginalIntactWhenAStepFails) {
  for (AtomicFile::TStep step : {AtomicFile::TStep::CreateTemporary, AtomicFile::TStep::Write,
                                 AtomicFile::TStep::Flush, AtomicFile::TStep::Rename}) {
    // Setting a step replaces the one from the pass before. A later pass can compare with the same
    // bytes because each failed write must leave the file as it was.
    AtomicFile::FailStepForTesting(step);
    const TResult<void> written = PalmDb::WriteDatabaseFile(m_path, SampleDatabase("After", 13));
    const std::string& error = written.Message();
    EXPECT_FALSE(written);
    EXPECT_EQ(error.rfind(m_path + ": ", 0), 0u) << error;
    EXPECT_EQ(FileBytes(m_path), m_before);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TarvoPalmDB.pdb"});
  }
}

TEST_F(AtomicReplace, FailsCleanlyWhereTheFileCannotBeReplaced) {
  // A directory in the file's place cannot be renamed over.
  const std::string target = m_dir + "/Occupied.pdb";
  // The entry inside makes the directory non-empty, and its survival shows that the write did not
  // clear the place by force.
  std::filesystem::create_directories(target + "/inside");
  const TResult<void> written = PalmDb::WriteDatabaseFile(target, SampleDatabase("After", 1));
  std::string error = written.Message();
  EXPECT_FALSE(written);
  EXPECT_EQ(error.rfind(target + ": ", 0), 0u) << error;
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
  // The two entries are the fixture's file and the occupied directory, so a temporary file that
  // could not be renamed must have been removed.
  EXPECT_EQ(DirectoryEntries().size(), 2u);

  // A directory that is not there takes no temporary file either.
  const TResult<void> missing = PalmDb::WriteDatabaseFile(m_dir + "/missing/X.pdb", SampleDatabase("After", 1));
  error = missing.Message();
  EXPECT_FALSE(missing);
  EXPECT_THAT(error, ::testing::HasSubstr("cannot create"));
}

TEST_F(AtomicReplace, ReadTellsAnUnreadableFileFromAnInvalidOne) {
  const auto absent = PalmDb::ReadDatabaseFile(m_dir + "/absent.pdb");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.Error().NotReadable);
  // The unnamed stream is closed at the end of this statement, so the five bytes are in the file
  // before it is read.
  std::ofstream(m_dir + "/short.pdb") << "short";
  const auto invalid = PalmDb::ReadDatabaseFile(m_dir + "/short.pdb");
  ASSERT_FALSE(invalid);
  // A file that opens but holds no valid database must not count as unreadable, so callers can
  // tell the two apart.
  EXPECT_FALSE(invalid.Error().NotReadable);
  EXPECT_EQ(invalid.Message(), m_dir + "/short.pdb: header is 5 bytes, a Palm database header needs 78");
}

}  // namespace
