#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/RateStore.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::FreshDirectory;
using RateServiceTest::OpenStore;

namespace {

TRateDocument Document(std::initializer_list<TDayRates> days) { return TRateDocument{days}; }

// The value of a store read that must succeed.
template <class T>
T Read(TResult<T> result) {
  EXPECT_TRUE(result) << result.Message();
  return result ? std::move(result).Value() : T();
}

// Wednesday 5 March, Thursday 6, Friday 7 and Monday 10 March 2003, and
// the days around Christmas 2002 (no rates on the 25th and 26th).
TRateDocument History() {
  return Document({{"2002-12-24", "EUR", {{"USD", 1.03}}},
                   {"2002-12-27", "EUR", {{"USD", 1.04}}},
                   {"2003-03-05", "EUR", {{"USD", 1.0849}, {"JPY", 127.32}}},
                   {"2003-03-06", "EUR", {{"USD", 1.0898}}},
                   {"2003-03-07", "EUR", {{"USD", 1.0993}}},
                   {"2003-03-10", "EUR", {{"USD", 1.1000}}}});
}

}  // namespace

TEST(RateStore, FindsTheLatestDayOnOrBeforeADate) {
  auto store = OpenStore(FreshDirectory("lookup"));
  ASSERT_TRUE(store);
  EXPECT_FALSE(Read(store->DayOnOrBefore("")));  // nothing held yet
  const TResult<void> imported = store->Import("ecb", History(), "", {});
  ASSERT_TRUE(imported) << imported.Message();
  const struct {
    const char* Asked;
    const char* Day;  // null: none
  } cases[] = {
      {"2003-03-05", "2003-03-05"},  // a weekday
      {"2003-03-09", "2003-03-07"},  // a Sunday: the Friday before
      {"2002-12-26", "2002-12-24"},  // a holiday gap
      {"2002-12-23", nullptr},       // before the first day
      {"2107-12-31", "2003-03-10"},  // far in the future
      {"", "2003-03-10"},            // the latest
  };
  for (const auto& test : cases) {
    const auto day = Read(store->DayOnOrBefore(test.Asked));
    if (test.Day) EXPECT_EQ(day.value_or("none"), test.Day) << test.Asked;
    else EXPECT_FALSE(day) << test.Asked << " gave " << *day;
  }
}

TEST(RateStore, KeepsEverythingAcrossARestart) {
  const std::string directory = FreshDirectory("restart");
  {
    auto store = OpenStore(directory);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Import("ecb", History(), "file:///history.xml", {"\"v1\"", "Wed, 05 Mar 2003 15:00:00 GMT"}));
    ASSERT_TRUE(store->SetSetting("history imported", "yes"));
  }
  auto store = OpenStore(directory);
  ASSERT_TRUE(store);
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  const auto days = Read(store->Day("2003-03-05"));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].Source, "ecb");
  EXPECT_EQ(days[0].Base, "EUR");
  EXPECT_DOUBLE_EQ(days[0].Rates.at("JPY"), 127.32);
  EXPECT_EQ(Read(store->Validators("file:///history.xml")).ETag, "\"v1\"");
  EXPECT_EQ(Read(store->Validators("file:///history.xml")).LastModified, "Wed, 05 Mar 2003 15:00:00 GMT");
  EXPECT_EQ(Read(store->Setting("history imported")), "yes");
  EXPECT_EQ(Read(store->Setting("never set")), "");
}

TEST(RateStore, ADayImportedAgainReplacesThatSourcesRowsOnly) {
  auto store = OpenStore(FreshDirectory("replace"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "", {}));
  ASSERT_TRUE(store->Import("json", Document({{"2003-03-05", "USD", {{"EUR", 0.92}, {"XAU", 0.0028}}}}), "", {}));
  ASSERT_TRUE(store->Import("ecb", Document({{"2003-03-05", "EUR", {{"USD", 1.0850}}}}), "", {}));
  const auto days = Read(store->Day("2003-03-05"));
  ASSERT_EQ(days.size(), 2u);
  for (const TStoredDay& day : days) {
    if (day.Source == "ecb") {
      EXPECT_DOUBLE_EQ(day.Rates.at("USD"), 1.0850);
      EXPECT_EQ(day.Rates.count("JPY"), 0u);  // the corrected document no longer has it
    } else {
      EXPECT_EQ(day.Base, "USD");
      EXPECT_DOUBLE_EQ(day.Rates.at("XAU"), 0.0028);
    }
  }
  EXPECT_EQ(Read(store->SourceDays("ecb", "2003-03-01", "2003-03-07")),
            (std::vector<std::string>{"2003-03-05", "2003-03-06", "2003-03-07"}));
}

TEST(RateStore, AFailedImportKeepsNoneOfItsDays) {
  auto store = OpenStore(FreshDirectory("failed"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "file:///history.xml", {"\"v1\"", ""}));
  const TResult<void> failed = store->ImportDays(
      "ecb",
      [](const TRateStore::TDayStore& keep, const TRateStore::TDayBeforeRead&) -> TResult<void> {
        TARVO_TRY(keep({"2003-03-11", "EUR", {{"USD", 1.2}}}));
        TARVO_TRY(keep({"2003-03-05", "EUR", {{"USD", 9.9}}}));
        return Failure("the third day is broken");
      },
      "file:///history.xml", {"\"v2\"", ""});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.Message(), "the third day is broken");
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  EXPECT_DOUBLE_EQ(Read(store->Day("2003-03-05")).at(0).Rates.at("USD"), 1.0849);
  EXPECT_EQ(Read(store->Validators("file:///history.xml")).ETag, "\"v1\"");
}

TEST(RateStore, AnImportReadsItsSourcesDayBeforeADateItsOwnDaysIncluded) {
  auto store = OpenStore(FreshDirectory("before"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "", {}));
  ASSERT_TRUE(store->Import("json", Document({{"2003-03-12", "USD", {{"XAU", 0.0028}}}}), "", {}));
  const TResult<void> imported = store->ImportDays(
      "ecb",
      [](const TRateStore::TDayStore& keep, const TRateStore::TDayBeforeRead& before) -> TResult<void> {
        const std::optional<TDayRates> stored = TARVO_TRY_VALUE(before("2003-03-12"));
        EXPECT_EQ(stored.value_or(TDayRates()).Date, "2003-03-10");  // not the other source's day
        EXPECT_EQ(stored.value_or(TDayRates()).Rates, (std::map<std::string, double>{{"USD", 1.1000}}));
        TARVO_TRY(keep({"2003-03-11", "EUR", {{"USD", 1.2}}}));
        EXPECT_EQ(TARVO_TRY_VALUE(before("2003-03-12")).value_or(TDayRates()).Date, "2003-03-11");
        EXPECT_FALSE(TARVO_TRY_VALUE(before("2002-12-24")));
        return {};
      },
      "", {});
  ASSERT_TRUE(imported) << imported.Message();
  EXPECT_EQ(Read(store->SourceDayOnOrBefore("ecb", "2003-03-09")).value_or(""), "2003-03-07");
  EXPECT_EQ(Read(store->SourceDayOnOrBefore("ecb", "")).value_or(""), "2003-03-11");
  EXPECT_EQ(Read(store->SourceDayOnOrBefore("json", "2003-03-11")), std::nullopt);
  const std::vector<TStoredDay> days = Read(store->DaysBetween("2003-03-10", "2003-03-12"));
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].Date + " " + days[0].Source, "2003-03-10 ecb");
  EXPECT_EQ(days[2].Date + " " + days[2].Source + " " + days[2].Base, "2003-03-12 json USD");
  EXPECT_DOUBLE_EQ(days[1].Rates.at("USD"), 1.2);
}

TEST(RateStore, AStoreThatCannotBeCreatedSaysWhy) {
  const TResult<std::unique_ptr<TRateStore>> store = TRateStore::Open("/proc/no-such-place/rates");
  ASSERT_FALSE(store);
  EXPECT_THAT(store.Message(), ::testing::HasSubstr("/proc/no-such-place/rates"));
}

namespace {

// Days in the published shape, one source, count of them from 2003-01-01.
TRateDocument ManyDays(int count, double usd) {
  TRateDocument document;
  for (int i = 0; i < count; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2003 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
    document.Days.push_back({date, "EUR", {{"USD", usd + i}, {"JPY", 120.0 + i}, {"GBP", 0.7}, {"CHF", 1.46}}});
  }
  return document;
}

std::uintmax_t FileSize(const std::string& path) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : size;
}

// A store with the days of ManyDays(count), closed (so its write-ahead
// file is folded into it); its path.
std::string ClosedStore(const std::string& name, int count) {
  const std::string directory = FreshDirectory(name);
  auto store = OpenStore(directory);
  EXPECT_TRUE(store && store->Import("ecb", ManyDays(count, 1.0), "", {}));
  return StorePath(directory);
}

// The first page of the rate table's tree in the store file at path.
long RatePage(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'rate'", -1, &query, nullptr);
  const long page = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return page;
}

void Overwrite(const std::string& path, std::uintmax_t offset, std::size_t count, char with) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  const std::string bytes(count, with);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(RateStore, ADamagedStoreIsRefusedNamingTheFileAndWhatToDo) {
  constexpr std::size_t PageSize = 4096;  // SQLite's default, which the store keeps
  const struct {
    const char* Name;
    void (*Damage)(const std::string& path);
  } cases[] = {
      {"a page of the rates overwritten",
       [](const std::string& path) { Overwrite(path, (RatePage(path) - 1) * PageSize, PageSize, '\xA5'); }},
      {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, FileSize(path) / 2); }},
      {"not a database at all", [](const std::string& path) { Overwrite(path, 0, 100, 'x'); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string path = ClosedStore("damaged", 600);
    ASSERT_GT(FileSize(path), 8 * PageSize);
    ASSERT_GT(RatePage(path), 0);
    test.Damage(path);
    const TResult<std::unique_ptr<TRateStore>> opened = TRateStore::Open(std::filesystem::path(path).parent_path().string());
    ASSERT_FALSE(opened);
    const std::string& message = opened.Message();
    EXPECT_THAT(message, ::testing::StartsWith("the store " + path + " is damaged ("));
    EXPECT_THAT(message, ::testing::HasSubstr("restore a backup over it"));
    EXPECT_THAT(message, ::testing::HasSubstr("or delete it to import the rates afresh"));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("\n")));
  }
}

TEST(RateStore, AFailedImportLeavesNoWriteAheadFileBehind) {
  const std::string directory = FreshDirectory("wal");
  auto store = OpenStore(directory);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "", {}));
  const TDayRates bulky{"2003-03-11", "EUR", {{"USD", 1.2}}};
  std::uintmax_t reached = 0;
  const TResult<void> failed = store->ImportDays(
      "ecb",
      [&](const TRateStore::TDayStore& keep, const TRateStore::TDayBeforeRead&) -> TResult<void> {
        for (const TDayRates& day : ManyDays(30000, 5.0).Days) TARVO_TRY(keep(day));
        reached = FileSize(StorePath(directory) + "-wal");
        return Failure("the disk is full");
      },
      "", {});
  ASSERT_FALSE(failed);
  EXPECT_GT(reached, 1u << 20) << "the import did not reach the write-ahead file";
  EXPECT_EQ(FileSize(StorePath(directory) + "-wal"), 0u);
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  // A reader that was in use before still reads, and the next import works.
  ASSERT_TRUE(store->Import("ecb", {{bulky}}, "", {}));
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-11");
}

// Each reading thread has a connection of its own; what one read returns
// is the store of one moment, even as an import changes a source's base
// and rates between a day's two queries.
TEST(RateStore, ReadersOnManyThreadsSeeWholeImportsOnly) {
  auto store = OpenStore(FreshDirectory("readers"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "", {}));
  const TRateDocument inDollars{{{"2003-03-05", "USD", {{"EUR", 0.92}, {"XAU", 0.0028}}}}};
  const TRateDocument inEuros{{{"2003-03-05", "EUR", {{"XAU", 0.0030}}}}};
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, mixed{0}, failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&] {
      while (!done) {
        const TResult<std::vector<TStoredDay>> day = store->Day("2003-03-05");
        if (!day) {
          ++failures;
          continue;
        }
        for (const TStoredDay& source : day.Value())
          if (source.Source == "json" && (source.Base == "USD") != (source.Rates.count("EUR") == 1)) ++mixed;
        ++reads;
      }
    });
  for (int i = 0; i < 300 || reads < 1000; ++i)
    ASSERT_TRUE(store->Import("json", i % 2 ? inDollars : inEuros, "", {}));
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

TEST(RateStoreBackup, ACopyThatTheServiceTakesAsItsStore) {
  const std::string directory = FreshDirectory("backup-from");
  const std::string restoreDirectory = FreshDirectory("backup-to");
  std::filesystem::create_directories(restoreDirectory);
  const std::string copy = StorePath(restoreDirectory);
  {
    auto store = OpenStore(directory);
    ASSERT_TRUE(store);
    // Open while copied, as while the service runs.
    ASSERT_TRUE(store->Import("ecb", History(), "file:///history.xml", {"\"v1\"", ""}));
    const TResult<void, TBackupError> made = BackupStore(directory, copy);
    ASSERT_TRUE(made) << made.Message();
    EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(copy + "-journal"));
    // The file of one piece: rollback journal mode in its header (bytes 18 and 19).
    char bytes[20] = {};
    std::ifstream(copy, std::ios::binary).read(bytes, sizeof bytes);  // closed again: Windows replaces no open file
    EXPECT_EQ(bytes[18], 1);
    EXPECT_EQ(bytes[19], 1);
    // Made again over the first one, after another import: the newer days.
    ASSERT_TRUE(store->Import("ecb", Document({{"2003-03-11", "EUR", {{"USD", 1.2}}}}), "", {}));
    const TResult<void, TBackupError> again = BackupStore(directory, copy);
    ASSERT_TRUE(again) << again.Message();
  }
  auto restored = OpenStore(restoreDirectory);
  ASSERT_TRUE(restored);
  EXPECT_EQ(Read(restored->DayOnOrBefore("")).value_or(""), "2003-03-11");
  EXPECT_DOUBLE_EQ(Read(restored->Day("2003-03-05")).at(0).Rates.at("JPY"), 127.32);
  EXPECT_EQ(Read(restored->Validators("file:///history.xml")).ETag, "\"v1\"");
}

TEST(RateStoreBackup, FailuresSayWhichSideAndLeaveTheFileAsItWas) {
  const std::string directory = FreshDirectory("backup-side");
  { ASSERT_TRUE(OpenStore(directory)); }
  const std::string folder = FreshDirectory("backup-target");
  std::filesystem::create_directories(folder);
  const std::string kept = folder + "/kept.sqlite";
  { std::ofstream(kept) << "an older copy"; }

  const TResult<void, TBackupError> noStore = BackupStore(FreshDirectory("no-store"), kept);
  ASSERT_FALSE(noStore);
  EXPECT_TRUE(noStore.Error().StoreUnreadable);
  EXPECT_THAT(noStore.Message(), ::testing::HasSubstr("no store in "));

  const TResult<void, TBackupError> noFolder = BackupStore(directory, folder + "/missing/copy.sqlite");
  ASSERT_FALSE(noFolder);
  EXPECT_FALSE(noFolder.Error().StoreUnreadable);
  EXPECT_THAT(noFolder.Message(), ::testing::HasSubstr(folder + "/missing/copy.sqlite"));

  std::ifstream still(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "an older copy");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a temporary stayed behind";
}

// A copy restored into a state directory that is not there yet (nor its
// parent), and over a store whose write-ahead file would otherwise pass its
// pages to the new one; the directory's lock is taken and let go. The
// copy's name holds what a URI would read otherwise ("%41" is no "A").
TEST(RateStoreRestore, PutsTheCopyInPlaceOfTheStore) {
  const std::string from = FreshDirectory("restore-from");
  const std::string copy = FreshDirectory("restore-copy%41#1.sqlite");
  {
    auto store = OpenStore(from);
    ASSERT_TRUE(store && store->Import("ecb", History(), "", {}));
    ASSERT_TRUE(BackupStore(from, copy));
  }
  const std::string fresh = FreshDirectory("restore-new") + "/state/rates";
  const TResult<void, TRestoreError> restored = RestoreStore(fresh, copy);
  ASSERT_TRUE(restored) << restored.Message();
  {
    auto store = OpenStore(fresh);
    ASSERT_TRUE(store);
    EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  }

  const std::string over = FreshDirectory("restore-over");
  {
    auto store = OpenStore(over);
    const TRateDocument older{{{"2010-01-04", "EUR", {{"USD", 1.44}}}}};
    ASSERT_TRUE(store && store->Import("ecb", older, "", {}));
  }
  { std::ofstream(StorePath(over) + "-wal") << "pages of the store it replaces"; }
  const TResult<void, TRestoreError> replaced = RestoreStore(over, copy);
  ASSERT_TRUE(replaced) << replaced.Message();
  EXPECT_FALSE(std::filesystem::exists(StorePath(over) + "-wal"));
  auto store = OpenStore(over);
  ASSERT_TRUE(store);
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  const TResult<TStateLock> free = LockStateDirectory(over);
  EXPECT_TRUE(free) << free.Message();
}

// Refusals, each of its kind, leaving the store as it was: a file that is
// not a whole copy, one that is not there, and a directory a service holds.
TEST(RateStoreRestore, RefusesWhatIsNoCopyAndAStoreInUse) {
  const std::string directory = FreshDirectory("restore-refused");
  {
    auto store = OpenStore(directory);
    ASSERT_TRUE(store && store->Import("ecb", History(), "", {}));
  }
  const std::string copy = FreshDirectory("restore-refused-copy.sqlite");
  ASSERT_TRUE(BackupStore(directory, copy));
  const std::string text = FreshDirectory("restore-text.sqlite");
  { std::ofstream(text) << "not a store"; }
  const std::string damaged = FreshDirectory("restore-damaged.sqlite");
  std::filesystem::copy_file(copy, damaged);
  std::filesystem::resize_file(damaged, FileSize(damaged) / 2);

  const TResult<TStateLock> held = LockStateDirectory(directory);
  ASSERT_TRUE(held) << held.Message();
  const struct {
    std::string File;
    TRestoreError::TKind Kind;
    std::string Says;
  } cases[] = {
      {text, TRestoreError::NotACopy, text + " is not a whole copy of a store ("},
      {damaged, TRestoreError::NotACopy, damaged + " is not a whole copy of a store ("},
      {FreshDirectory("restore-missing.sqlite"), TRestoreError::CopyUnreadable, "cannot read "},
      {copy, TRestoreError::InUse, "a rate-service runs on the store in " + directory + ": stop it first ("},
  };
  for (const auto& [file, kind, says] : cases) {
    const TResult<void, TRestoreError> refused = RestoreStore(directory, file);
    ASSERT_FALSE(refused) << file;
    EXPECT_EQ(refused.Error().Kind, kind) << refused.Message();
    EXPECT_THAT(refused.Message(), ::testing::HasSubstr(says));
  }
  // A second lock is refused as well, by the same process as by another.
  const TResult<TStateLock> again = LockStateDirectory(directory);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.Message(), "a rate-service runs on the store in " + directory);
  auto store = OpenStore(directory);
  ASSERT_TRUE(store);
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
}

// What --check-config finds of a store: nothing wrong with one to be made
// under a folder that is there, or with a whole one; a damaged one named.
TEST(RateStoreCheck, ReadsTheStoreAsAStartWould) {
  EXPECT_TRUE(CheckStore(FreshDirectory("check-new") + "/state/rates"));
  const std::string whole = std::filesystem::path(ClosedStore("check-whole", 20)).parent_path().string();
  const TResult<void> checked = CheckStore(whole);
  EXPECT_TRUE(checked) << checked.Message();
  EXPECT_FALSE(std::filesystem::exists(StorePath(whole) + "-wal")) << "the check wrote to the store";

  const std::string path = ClosedStore("check-damaged", 600);
  std::filesystem::resize_file(path, FileSize(path) / 2);
  const TResult<void> damaged = CheckStore(std::filesystem::path(path).parent_path().string());
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.Message(), ::testing::StartsWith("the store " + path + " is damaged ("));
}
