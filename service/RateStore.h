// The service's store of published rates: an SQLite database in the state
// directory, one row per day, currency and source. Every imported document
// is one transaction, so a kill at any moment leaves the days as they were
// before or after that document, never between.
//
// The store is kept in write-ahead mode: one connection writes, and each
// thread that reads at the same time gets a read connection of its own,
// with its statements prepared once, so that readers never wait for each
// other or for an import.
#ifndef TARVOPALM_SERVICE_RATESTORE_H
#define TARVOPALM_SERVICE_RATESTORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Threads.h"
#include "service/sources/Fetch.h"
#include "service/sources/RateDocument.h"

struct sqlite3;

namespace RateService {

// What one source published for one day: units per one unit of Base.
struct TStoredDay {
  std::string Source;
  std::string Base;
  std::map<std::string, double> Rates;
  std::string Date;  // YYYY-MM-DD
};

// The store's file in a state directory.
std::string StorePath(const std::string& directory);

// Makes directory and the parents it lacks, each the owner's only (0700).
TResult<void> MakeDirectories(const std::string& directory);

// What the store holds, in brief: for the status page and the status
// command.
struct TStoreSummary {
  std::size_t Days = 0;  // distinct days, of any source
  std::string FirstDay, LatestDay;  // empty when no day is held
  std::map<std::string, std::string> LatestDayBySource;  // sources that hold a day
};

class TRateStore {
 public:
  // Opens (creating when needed) the store file in directory, after a check
  // that its pages are whole: a damaged store, or one this process's user
  // cannot write (a copy left as root's), is refused with an error that
  // names the file, the owner it needs, and what to do.
  static TResult<std::unique_ptr<TRateStore>> Open(const std::string& directory);
  // Opens the store file in directory without creating it or its tables:
  // an error when there is none. (Opened for writing where it may be, so
  // that closing it removes the write-ahead files a reader makes.)
  static TResult<std::unique_ptr<TRateStore>> OpenExisting(const std::string& directory);
  ~TRateStore();
  TRateStore(const TRateStore&) = delete;
  TRateStore& operator=(const TRateStore&) = delete;

  // Stores every day of document for source, replacing what that source had
  // for those days, and keeps the fetch validators of url, all in one
  // transaction; on an error nothing is changed. After a failed import
  // (a full disk), or one that left it large, the write-ahead file is
  // copied into the store and emptied, so that it does not stay at the
  // size it reached.
  TResult<void> Import(const std::string& source, const TRateDocument& document, const std::string& url,
                       const TFetchState& validators);
  // The same for days that produce hands over one at a time to the function
  // it is given (which stores the day), so that a long history need not be
  // held whole. An error of produce's keeps nothing, and is the result.
  // The second function it is given reads, within the import, the source's
  // latest day before a date, the import's own days included.
  using TDayStore = std::function<TResult<void>(const TDayRates&)>;
  using TDayBeforeRead = std::function<TResult<std::optional<TDayRates>>(const std::string& date)>;
  using TDayProducer = std::function<TResult<void>(const TDayStore&, const TDayBeforeRead&)>;
  TResult<void> ImportDays(const std::string& source, const TDayProducer& produce, const std::string& url,
                           const TFetchState& validators);

  // The latest day held (by any source) on or before date (YYYY-MM-DD);
  // with an empty date the latest day of all. Nothing when none is.
  TResult<std::optional<std::string>> DayOnOrBefore(const std::string& date);
  // Every day held (by any source), ascending.
  TResult<std::vector<std::string>> Days();
  // The days an answer can be of, ascending: every day primary holds, and
  // the days of other sources before its first.
  TResult<std::vector<std::string>> AnswerDays(const std::string& primary);
  // Every source's rates for exactly that day.
  TResult<std::vector<TStoredDay>> Day(const std::string& date);
  // The latest day one source holds on or before date; with an empty date
  // its latest of all. Nothing when none is.
  TResult<std::optional<std::string>> SourceDayOnOrBefore(const std::string& source, const std::string& date);
  // Every source's days within [from, to] with their rates.
  TResult<std::vector<TStoredDay>> DaysBetween(const std::string& from, const std::string& to);
  // The days one source holds within [from, to], ascending.
  TResult<std::vector<std::string>> SourceDays(const std::string& source, const std::string& from,
                                               const std::string& to);

  TResult<TStoreSummary> Summary();

  // The validators kept for url; empty ones when none are.
  TResult<TFetchState> Validators(const std::string& url);
  // "" for a key never set.
  TResult<std::string> Setting(const std::string& key);
  TResult<void> SetSetting(const std::string& key, const std::string& value);
  // Empties the write-ahead file, as far as the readers of the moment let
  // it: after a failed import, to give back the room of a full disk.
  void TruncateWriteAhead();

  const std::string& Path() const { return m_path; }

  struct TReader;

 private:
  TRateStore(sqlite3* db, std::string path);
  TResult<void> Exec(const char* sql);
  // A reader of the pool, or a new one; handed back by TReadLease.
  TResult<std::unique_ptr<TReader>> TakeReader();
  void ReturnReader(std::unique_ptr<TReader> reader);
  friend class TReadLease;
  // The source's latest day before date, its rates with it, read by the
  // writer within its import.
  TResult<std::optional<TDayRates>> DayBeforeInImport(const std::string& source, const std::string& date);

  sqlite3* m_db;  // the one writer
  const std::string m_path;
  Threads::TMutex m_writeLock;
  Threads::TMutex m_readersLock;  // held only to take a reader or hand it back
  std::vector<std::unique_ptr<TReader>> m_idleReaders;
};

// Why a copy of a store could not be made.
struct TBackupError : TError {
  bool StoreUnreadable = false;  // else the copy could not be written
};

// Writes a consistent copy of the store in directory to file, while a
// service may be importing into it: the copy holds the store as of one
// moment, every import before it whole and none after it. The copy is
// written beside file and renamed over it once complete, so file is
// either as it was or the whole copy. The copy is a plain SQLite file
// (no write-ahead file beside it) that the service takes as its store.
TResult<void, TBackupError> BackupStore(const std::string& directory, const std::string& file);

// Why a backup could not be put in place of a store.
struct TRestoreError : TError {
  enum TKind { NotACopy, CopyUnreadable, InUse, StoreUnwritable } Kind = NotACopy;
};

// Puts the copy file (one BackupStore made) in place of the store in
// directory, made if missing: after a check of every page of it
// (integrity_check) and of its tables, the store's file is replaced in one
// step, owned by the directory's owner (the service's user) with the
// store's mode (0600 for a new one; on Windows, with the permissions of
// the folder, as any file made in it); the write-ahead files of the store
// it replaces go. Refused while a service holds the directory
// (LockStateDirectory), since it would go on with the store it has open.
TResult<void, TRestoreError> RestoreStore(const std::string& directory, const std::string& file);

// The state directory, held by one service at a time for as long as the
// lock lives; a restore waits for none. On Linux the directory itself is
// locked (flock); on Windows, which locks files alone, a file in it
// (rate-service.lock, left there: the lock goes with the handle that holds
// it, however the process ends).
class TStateLock {
 public:
  TStateLock() = default;
  // handle: the backend's open descriptor or HANDLE, which the lock closes.
  explicit TStateLock(std::intptr_t handle) : m_handle(handle) {}
  ~TStateLock();
  TStateLock(TStateLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = None; }
  TStateLock& operator=(TStateLock&&) = delete;
  TStateLock(const TStateLock&) = delete;
  TStateLock& operator=(const TStateLock&) = delete;

 private:
  static constexpr std::intptr_t None = -1;  // nor a descriptor nor a HANDLE of a file
  std::intptr_t m_handle = None;
};
// The error, when another process holds it, says so.
TResult<TStateLock> LockStateDirectory(const std::string& directory);

// What a start would find wrong with the store in directory, read only: a
// directory or store file the service's user cannot write, a damaged
// store. Nothing when there is none yet and it can be made.
TResult<void> CheckStore(const std::string& directory);

}  // namespace RateService

#endif
