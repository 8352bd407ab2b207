#include "service/RateStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>

#include "platform/base/AtomicFile.h"
#include "service/RateStoreDetail.h"

namespace RateService {
namespace {

constexpr int BusyTimeoutMilliseconds = 10000;
// The size up to which the write-ahead file is left as it is after an
// import: about what SQLite's automatic checkpoints let it reach.
constexpr off_t WriteAheadKeptBytes = off_t{4} << 20;

// SQLite's message for the last failure on db, with the system's reason
// where one lies behind it ("disk I/O error (File too large)").
std::string Reason(sqlite3* db) {
  std::string reason = sqlite3_errmsg(db);
  const int code = sqlite3_errcode(db) & 0xFF;
  const int system = sqlite3_system_errno(db);
  if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN) && system != 0)
    reason += " (" + Detail::SystemErrorText(system) + ")";
  return reason;
}

// A statement, reset when it goes out of scope: one prepared for this use
// (and finalised then), or a reader's, prepared once and kept.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : m_db(db), m_owned(true) {
    sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
  }
  TStatement(sqlite3* db, sqlite3_stmt* kept) : m_db(db), m_stmt(kept), m_owned(false) {}
  ~TStatement() {
    if (m_owned) sqlite3_finalize(m_stmt);
    else Reset();
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Whether it was prepared, and if not why.
  TResult<void> Prepared() const {
    if (m_stmt) return {};
    return Failure(Reason(m_db));
  }
  TStatement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int index, double value) {
    sqlite3_bind_double(m_stmt, index, value);
    return *this;
  }
  // The next row of a query: true when there is one, false after the last.
  TResult<bool> Next() {
    TARVO_TRY(Prepared());
    const int step = sqlite3_step(m_stmt);
    if (step == SQLITE_ROW) return true;
    if (step == SQLITE_DONE) return false;
    return Failure(Reason(m_db));
  }
  // A statement that returns no rows, run once; ready to be bound again.
  TResult<void> Run() {
    const TResult<bool> row = Next();
    Reset();
    if (!row) return row.Error();
    if (row.Value()) return Failure("the statement returned a row");
    return {};
  }
  void Reset() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }
  double Number(int column) { return sqlite3_column_double(m_stmt, column); }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_owned;
};

const char* const Schema =
    "CREATE TABLE IF NOT EXISTS day_source(day TEXT NOT NULL, source TEXT NOT NULL, base TEXT NOT NULL,"
    " PRIMARY KEY(day, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS rate(day TEXT NOT NULL, currency TEXT NOT NULL, source TEXT NOT NULL,"
    " value REAL NOT NULL, PRIMARY KEY(day, currency, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS validator(url TEXT PRIMARY KEY, etag TEXT NOT NULL, last_modified TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The statements of a read connection, each prepared at its first use.
enum TRead : std::size_t {
  LatestDay,
  LatestDayOnOrBefore,
  AllDays,
  DaySources,
  DayRates,
  SourceDaysBetween,
  SourceLatestDay,
  SourceLatestDayOnOrBefore,
  DaysWithRatesBetween,
  ValidatorsOf,
  SettingOf,
  DaysHeld,
  LatestDayOfEachSource,
  AnswerDaysOf,
  ReadCount
};
const char* const ReadSql[ReadCount] = {
    "SELECT MAX(day) FROM day_source",
    "SELECT MAX(day) FROM day_source WHERE day <= ?1",
    "SELECT DISTINCT day FROM day_source ORDER BY day",
    "SELECT source, base FROM day_source WHERE day = ?1",
    "SELECT currency, value FROM rate WHERE day = ?1 AND source = ?2",
    "SELECT day FROM day_source WHERE source = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day",
    "SELECT MAX(day) FROM day_source WHERE source = ?1",
    "SELECT MAX(day) FROM day_source WHERE source = ?1 AND day <= ?2",
    "SELECT d.day, d.source, d.base, r.currency, r.value FROM day_source d"
    " JOIN rate r ON r.day = d.day AND r.source = d.source WHERE d.day BETWEEN ?1 AND ?2 ORDER BY d.day, d.source",
    "SELECT etag, last_modified FROM validator WHERE url = ?1",
    "SELECT value FROM setting WHERE key = ?1",
    "SELECT COUNT(DISTINCT day), MIN(day), MAX(day) FROM day_source",
    "SELECT source, MAX(day) FROM day_source GROUP BY source",
    "SELECT DISTINCT day FROM day_source WHERE source = ?1"
    " OR day < (SELECT COALESCE(MIN(day), '9999-12-31') FROM day_source WHERE source = ?1) ORDER BY day",
};

// A reading's error, for the log line of whoever asked.
TError ReadFailure(const TError& error) { return Failure("cannot read the store: " + error.Message); }

// The first column of every row of a query, in order.
TResult<std::vector<std::string>> FirstColumn(TStatement& query) {
  std::vector<std::string> texts;
  for (TResult<bool> row = query.Next();; row = query.Next()) {
    if (!row) return ReadFailure(row.Error());
    if (!row.Value()) break;
    texts.push_back(query.Text(0));
  }
  return texts;
}

TError StoreFailure(const TError& error) { return Failure("cannot store it: " + error.Message); }

// Opens path as SQLite (never creating it unless create) with the busy
// timeout every connection of the store waits with.
TResult<sqlite3*> OpenConnection(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string reason = db ? Reason(db) : "out of memory";
    sqlite3_close(db);
    return Failure("cannot open " + path + ": " + reason);
  }
  sqlite3_busy_timeout(db, BusyTimeoutMilliseconds);
  return db;
}

TResult<void> Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  const std::string reason = message ? message : Reason(db);
  sqlite3_free(message);
  return Failure(reason);
}

// What is wrong with the pages of db: nothing, or the first complaint of
// check (quick_check, or integrity_check, which reads the indexes too). A
// check that cannot run is not damage (a file that cannot be read says so
// when it is used), unless SQLite found the damage itself.
std::optional<std::string> Damage(sqlite3* db, const std::string& checkName = "quick_check") {
  TStatement check(db, ("PRAGMA " + checkName + "(1)").c_str());
  const TResult<bool> row = check.Next();
  const int code = sqlite3_errcode(db) & 0xFF;
  if (!row) {
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return row.Message();
    return std::nullopt;
  }
  if (!row.Value()) return std::nullopt;
  const std::string verdict = check.Text(0);
  if (verdict == "ok") return std::nullopt;
  // Its complaint comes on lines under a "*** in database main ***" head.
  std::string complaint;
  for (std::size_t start = 0; start < verdict.size();) {
    const std::size_t end = std::min(verdict.find('\n', start), verdict.size());
    const std::string line = verdict.substr(start, end - start);
    if (!line.empty() && line.compare(0, 3, "***") != 0) complaint += (complaint.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return checkName + ": " + (complaint.empty() ? verdict : complaint);
}

std::string Damaged(const std::string& path, const std::string& damage) {
  return "the store " + path + " is damaged (" + damage +
         "): restore a backup over it (one that rate-service backup made), or delete it to import the rates afresh";
}

// The one day a query of MAX(day) found, or nothing.
TResult<std::optional<std::string>> FoundDay(TStatement& query) {
  const TResult<bool> row = query.Next();
  if (!row) return ReadFailure(row.Error());
  std::string day = row.Value() ? query.Text(0) : std::string();
  if (day.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(day));
}

// The rates one source holds for one day.
TResult<std::map<std::string, double>> RatesOf(TStatement& rates, const std::string& day, const std::string& source) {
  std::map<std::string, double> found;
  rates.Bind(1, day).Bind(2, source);
  for (TResult<bool> row = rates.Next();; row = rates.Next()) {
    if (!row) return ReadFailure(row.Error());
    if (!row.Value()) break;
    found[rates.Text(0)] = rates.Number(1);
  }
  rates.Reset();
  return found;
}

// Whether this process can write the state directory and the store's
// files, and if not, what it needs.
TResult<void> CheckWritable(const std::string& directory) {
  TARVO_TRY(Detail::CheckWritable(directory, true));
  for (const char* suffix : {"", "-wal", "-shm"})
    TARVO_TRY(Detail::CheckWritable(StorePath(directory) + suffix, false));
  return {};
}

}  // namespace

std::string StorePath(const std::string& directory) { return Detail::InFolder(directory, "rates.sqlite"); }

struct TRateStore::TReader {
  sqlite3* Db = nullptr;
  sqlite3_stmt* Statements[ReadCount] = {};
  ~TReader() {
    for (sqlite3_stmt* statement : Statements) sqlite3_finalize(statement);
    sqlite3_close(Db);
  }
};

// A read connection of the store's for as long as it lives; handed back
// to the pool afterwards.
class TReadLease {
 public:
  explicit TReadLease(TRateStore& store) : m_store(store), m_reader(store.TakeReader()) {}
  ~TReadLease() {
    if (!m_reader) return;
    // A transaction left open would hold the connection at this moment's
    // store for good, and keep the write-ahead file from being emptied.
    if (m_inTransaction) (void)Exec(m_reader.Value()->Db, "COMMIT");
    m_store.ReturnReader(std::move(m_reader).Value());
  }
  TReadLease(const TReadLease&) = delete;
  TReadLease& operator=(const TReadLease&) = delete;

  // Whether there is a connection, and if not why.
  TResult<void> Ready() const {
    if (m_reader) return {};
    return m_reader.Error();
  }
  // Only when Ready(): the queries from here to the lease's end read the
  // store as of one moment.
  TResult<void> Begin() {
    if (TResult<void> begun = Exec(m_reader.Value()->Db, "BEGIN"); !begun) return ReadFailure(begun.Error());
    m_inTransaction = true;
    return {};
  }
  // Only when Ready(): the statement, prepared at its first use.
  TStatement Query(TRead which) {
    TRateStore::TReader& reader = *m_reader.Value();
    sqlite3_stmt*& statement = reader.Statements[which];
    if (!statement) sqlite3_prepare_v3(reader.Db, ReadSql[which], -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return TStatement(reader.Db, statement);
  }

 private:
  TRateStore& m_store;
  TResult<std::unique_ptr<TRateStore::TReader>> m_reader;
  bool m_inTransaction = false;
};

TRateStore::TRateStore(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}

TResult<std::unique_ptr<TRateStore>> TRateStore::Open(const std::string& directory) {
  TARVO_TRY(Detail::MakeStoreFolder(directory));
  const std::string path = StorePath(directory);
  TARVO_TRY(CheckWritable(directory));
  sqlite3* db = TARVO_TRY_VALUE(OpenConnection(path, true));
  std::unique_ptr<TRateStore> store(new TRateStore(db, path));
  if (const std::optional<std::string> damage = Damage(db)) return Failure(Damaged(path, *damage));
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", Schema})
    if (TResult<void> done = store->Exec(sql); !done) return Failure("cannot use " + path + ": " + done.Message());
  return store;
}

TResult<std::unique_ptr<TRateStore>> TRateStore::OpenExisting(const std::string& directory) {
  const std::string path = StorePath(directory);
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return Failure("no store at " + path + ": " + std::strerror(errno));
  sqlite3* db = TARVO_TRY_VALUE(OpenConnection(path, false));
  return std::unique_ptr<TRateStore>(new TRateStore(db, path));
}

TRateStore::~TRateStore() {
  m_idleReaders.clear();
  sqlite3_close(m_db);
}

TResult<void> TRateStore::Exec(const char* sql) { return RateService::Exec(m_db, sql); }

TResult<std::unique_ptr<TRateStore::TReader>> TRateStore::TakeReader() {
  {
    std::lock_guard<Threads::TMutex> guard(m_readersLock);
    if (!m_idleReaders.empty()) {
      std::unique_ptr<TReader> reader = std::move(m_idleReaders.back());
      m_idleReaders.pop_back();
      return reader;
    }
  }
  // One more thread reads at this moment than ever before: a connection of
  // its own, kept in the pool from then on.
  auto reader = std::make_unique<TReader>();
  TResult<sqlite3*> opened = OpenConnection(m_path, false);
  if (!opened) return ReadFailure(opened.Error());
  reader->Db = opened.Value();
  // A reader's own page cache stays small: the reply cache keeps what is
  // asked again, and the system's file cache holds the pages for all readers.
  for (const char* sql : {"PRAGMA query_only=1", "PRAGMA cache_size=-512"})
    if (TResult<void> done = RateService::Exec(reader->Db, sql); !done) return ReadFailure(done.Error());
  return reader;
}

void TRateStore::ReturnReader(std::unique_ptr<TReader> reader) {
  std::lock_guard<Threads::TMutex> guard(m_readersLock);
  m_idleReaders.push_back(std::move(reader));
}

TResult<void> TRateStore::Import(const std::string& source, const TRateDocument& document, const std::string& url,
                                 const TFetchState& validators) {
  return ImportDays(
      source,
      [&document](const TDayStore& store, const TDayBeforeRead&) -> TResult<void> {
        for (const TDayRates& published : document.Days) TARVO_TRY(store(published));
        return {};
      },
      url, validators);
}

TResult<void> TRateStore::ImportDays(const std::string& source, const TDayProducer& produce, const std::string& url,
                                     const TFetchState& validators) {
  std::lock_guard<Threads::TMutex> guard(m_writeLock);
  if (TResult<void> begun = Exec("BEGIN IMMEDIATE"); !begun) return StoreFailure(begun.Error());
  TResult<void> done;
  {
    TStatement clear(m_db, "DELETE FROM rate WHERE day = ?1 AND source = ?2");
    TStatement day(m_db, "INSERT OR REPLACE INTO day_source(day, source, base) VALUES(?1, ?2, ?3)");
    TStatement rate(m_db, "INSERT INTO rate(day, currency, source, value) VALUES(?1, ?2, ?3, ?4)");
    TStatement keep(m_db, "INSERT OR REPLACE INTO validator(url, etag, last_modified) VALUES(?1, ?2, ?3)");
    const TDayStore storeDay = [&](const TDayRates& published) -> TResult<void> {
      TResult<void> stored = clear.Bind(1, published.Date).Bind(2, source).Run();
      if (stored) stored = day.Bind(1, published.Date).Bind(2, source).Bind(3, published.Base).Run();
      for (auto at = published.Rates.begin(); stored && at != published.Rates.end(); ++at)
        stored = rate.Bind(1, published.Date).Bind(2, at->first).Bind(3, source).Bind(4, at->second).Run();
      if (!stored) return StoreFailure(stored.Error());
      return {};
    };
    const TDayBeforeRead dayBefore = [&](const std::string& date) { return DayBeforeInImport(source, date); };
    done = produce(storeDay, dayBefore);
    if (done && !url.empty()) {
      done = keep.Bind(1, url).Bind(2, validators.ETag).Bind(3, validators.LastModified).Run();
      if (!done) done = StoreFailure(done.Error());
    }
  }
  if (done) {
    done = Exec("COMMIT");
    if (!done) done = StoreFailure(done.Error());
  }
  if (!done) (void)Exec("ROLLBACK");  // its own failure changes nothing: the transaction is gone either way
  // A history's transaction, or the part of one written before the disk
  // filled, leaves the write-ahead file that large; it shrinks only when
  // truncated, which waits for the readers of the moment. After a failure
  // it is truncated whatever its size, to give back the room of a full
  // disk; a daily import leaves it small, and the automatic checkpoints
  // keep it so. Should the truncation not come through now, the next
  // import tries again.
  struct stat writeAhead {};
  if (!done || (::stat((m_path + "-wal").c_str(), &writeAhead) == 0 && writeAhead.st_size > WriteAheadKeptBytes))
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return done;
}

void TRateStore::TruncateWriteAhead() {
  std::lock_guard<Threads::TMutex> guard(m_writeLock);
  sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

TResult<std::optional<std::string>> TRateStore::DayOnOrBefore(const std::string& date) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(date.empty() ? LatestDay : LatestDayOnOrBefore);
  if (!date.empty()) query.Bind(1, date);
  return FoundDay(query);
}

TResult<std::vector<std::string>> TRateStore::Days() {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(AllDays);
  return FirstColumn(query);
}

TResult<std::vector<std::string>> TRateStore::AnswerDays(const std::string& primary) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(AnswerDaysOf);
  query.Bind(1, primary);
  return FirstColumn(query);
}

TResult<std::vector<TStoredDay>> TRateStore::Day(const std::string& date) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  std::vector<TStoredDay> days;
  // Both queries in one read transaction, so that an import between them
  // cannot give a day's sources with another import's rates.
  TARVO_TRY(lease.Begin());
  TStatement sources = lease.Query(DaySources);
  sources.Bind(1, date);
  for (TResult<bool> row = sources.Next();; row = sources.Next()) {
    if (!row) return ReadFailure(row.Error());
    if (!row.Value()) break;
    days.push_back({sources.Text(0), sources.Text(1), {}, date});
  }
  TStatement rates = lease.Query(DayRates);
  for (TStoredDay& day : days) day.Rates = TARVO_TRY_VALUE(RatesOf(rates, date, day.Source));
  return days;
}

TResult<std::optional<TDayRates>> TRateStore::DayBeforeInImport(const std::string& source, const std::string& date) {
  TStatement day(m_db, "SELECT day, base FROM day_source WHERE source = ?1 AND day < ?2 ORDER BY day DESC LIMIT 1");
  day.Bind(1, source).Bind(2, date);
  const TResult<bool> found = day.Next();
  if (!found) return ReadFailure(found.Error());
  if (!found.Value()) return std::optional<TDayRates>();
  TDayRates before;
  before.Date = day.Text(0);
  before.Base = day.Text(1);
  TStatement rates(m_db, ReadSql[DayRates]);
  before.Rates = TARVO_TRY_VALUE(RatesOf(rates, before.Date, source));
  return std::optional<TDayRates>(std::move(before));
}

TResult<std::optional<std::string>> TRateStore::SourceDayOnOrBefore(const std::string& source,
                                                                    const std::string& date) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(date.empty() ? SourceLatestDay : SourceLatestDayOnOrBefore);
  query.Bind(1, source);
  if (!date.empty()) query.Bind(2, date);
  return FoundDay(query);
}

TResult<std::vector<TStoredDay>> TRateStore::DaysBetween(const std::string& from, const std::string& to) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  std::vector<TStoredDay> days;
  TStatement query = lease.Query(DaysWithRatesBetween);
  query.Bind(1, from).Bind(2, to);
  for (TResult<bool> row = query.Next();; row = query.Next()) {
    if (!row) return ReadFailure(row.Error());
    if (!row.Value()) break;
    const std::string day = query.Text(0), source = query.Text(1);
    if (days.empty() || days.back().Date != day || days.back().Source != source)
      days.push_back({source, query.Text(2), {}, day});
    days.back().Rates[query.Text(3)] = query.Number(4);
  }
  return days;
}

TResult<std::vector<std::string>> TRateStore::SourceDays(const std::string& source, const std::string& from,
                                                         const std::string& to) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(SourceDaysBetween);
  query.Bind(1, source).Bind(2, from).Bind(3, to);
  return FirstColumn(query);
}

TResult<TStoreSummary> TRateStore::Summary() {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TARVO_TRY(lease.Begin());
  TStoreSummary summary;
  TStatement days = lease.Query(DaysHeld);
  const TResult<bool> row = days.Next();
  if (!row) return ReadFailure(row.Error());
  if (row.Value()) {
    summary.Days = static_cast<std::size_t>(days.Number(0));
    summary.FirstDay = days.Text(1);
    summary.LatestDay = days.Text(2);
  }
  TStatement sources = lease.Query(LatestDayOfEachSource);
  for (TResult<bool> next = sources.Next();; next = sources.Next()) {
    if (!next) return ReadFailure(next.Error());
    if (!next.Value()) break;
    summary.LatestDayBySource[sources.Text(0)] = sources.Text(1);
  }
  return summary;
}

TResult<TFetchState> TRateStore::Validators(const std::string& url) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(ValidatorsOf);
  query.Bind(1, url);
  const TResult<bool> row = query.Next();
  if (!row) return ReadFailure(row.Error());
  TFetchState state;
  if (row.Value()) state = {query.Text(0), query.Text(1)};
  return state;
}

TResult<std::string> TRateStore::Setting(const std::string& key) {
  TReadLease lease(*this);
  TARVO_TRY(lease.Ready());
  TStatement query = lease.Query(SettingOf);
  query.Bind(1, key);
  const TResult<bool> row = query.Next();
  if (!row) return ReadFailure(row.Error());
  return row.Value() ? query.Text(0) : std::string();
}

TResult<void> TRateStore::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<Threads::TMutex> guard(m_writeLock);
  TStatement update(m_db, "INSERT OR REPLACE INTO setting(key, value) VALUES(?1, ?2)");
  if (TResult<void> done = update.Bind(1, key).Bind(2, value).Run(); !done) return StoreFailure(done.Error());
  return {};
}

namespace {

// A file name as a "file:" URI with the query given: the characters that
// would end its path or begin an escape there are escaped.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char Hex[] = "0123456789ABCDEF";
      uri += '%';
      uri += Hex[(unsigned char)c >> 4];
      uri += Hex[(unsigned char)c & 15];
    } else {
      uri += c;
    }
  }
  return uri + query;
}

TBackupError BackupFailure(bool storeUnreadable, std::string message) {
  TBackupError error;
  error.StoreUnreadable = storeUnreadable;
  error.Message = std::move(message);
  return error;
}

TRestoreError RestoreFailure(TRestoreError::TKind kind, std::string message) {
  TRestoreError error;
  error.Kind = kind;
  error.Message = std::move(message);
  return error;
}

struct TConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using TConnection = std::unique_ptr<sqlite3, TConnectionCloser>;

// Copies every page of from (an open connection, read only) into the
// temporary of replacement, as a file of its own: no write-ahead file
// beside it. The error, with whether it was the reading, is the caller's
// to word.
TResult<void, TBackupError> CopyPages(sqlite3* from, AtomicFile::TReplacement& replacement) {
  TResult<sqlite3*> made = OpenConnection(replacement.TemporaryPath(), false);
  if (!made) return BackupFailure(false, made.Message());
  TConnection copy(made.Value());
  // Nothing to roll back into: an unfinished copy is dropped whole.
  if (TResult<void> done = Exec(copy.get(), "PRAGMA journal_mode=OFF"); !done)
    return BackupFailure(false, done.Message());

  // Every page in one step, under one read transaction of the source: the
  // source as of that moment, however a service writes to it meanwhile.
  sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", from, "main");
  if (!backup) return BackupFailure(false, Reason(copy.get()));
  int step = SQLITE_OK;
  for (int tries = 0; tries < 100; ++tries) {
    step = sqlite3_backup_step(backup, -1);
    if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
    Threads::SleepFor(std::chrono::milliseconds(100));
  }
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) {
    const int code = step & 0xFF;
    if (code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_READONLY || code == SQLITE_CANTOPEN)
      return BackupFailure(false, Reason(copy.get()));
    return BackupFailure(true, sqlite3_errstr(step));
  }
  // The copy takes the source's write-ahead mode with its pages; as a file
  // of its own it needs none.
  if (TResult<void> done = Exec(copy.get(), "PRAGMA journal_mode=DELETE"); !done)
    return BackupFailure(false, done.Message());
  if (sqlite3_close(copy.release()) != SQLITE_OK) return BackupFailure(false, "it could not be closed");
  return {};
}

// The tables of a store and their columns, in order.
const std::pair<const char*, const char*> StoreTables[] = {
    {"day_source", "day,source,base"},
    {"rate", "day,currency,source,value"},
    {"validator", "url,etag,last_modified"},
    {"setting", "key,value"},
};

// What is wrong with db as a copy of a store: every page checked, then
// its tables; nothing when it is one. days: how many days it holds.
std::optional<std::string> NotAStore(sqlite3* db, std::size_t& days) {
  if (std::optional<std::string> damage = Damage(db, "integrity_check")) return damage;
  for (const auto& [table, wanted] : StoreTables) {
    TStatement columns(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info(?1) ORDER BY cid)");
    columns.Bind(1, std::string(table));
    const TResult<bool> row = columns.Next();
    if (!row) return row.Message();
    const std::string found = row.Value() ? columns.Text(0) : std::string();
    if (found.empty()) return std::string("it has no table ") + table + ": not a store of rate-service";
    if (found != wanted)
      return std::string("its table ") + table + " has the columns " + found + ", not " + wanted +
             ": not a store of this version";
  }
  TStatement count(db, "SELECT COUNT(DISTINCT day) FROM day_source");
  const TResult<bool> row = count.Next();
  if (!row) return row.Message();
  days = row.Value() ? static_cast<std::size_t>(count.Number(0)) : 0;
  return std::nullopt;
}

}  // namespace

TResult<void, TBackupError> BackupStore(const std::string& directory, const std::string& file) {
  const std::string path = StorePath(directory);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return BackupFailure(true, "no store in " + directory + ": " + path + ": " + std::strerror(errno));
  TResult<sqlite3*> opened = OpenConnection(path, false);
  if (!opened) return BackupFailure(true, opened.Message());
  const TConnection source(opened.Value());
  if (TResult<void> done = Exec(source.get(), "PRAGMA query_only=1"); !done)
    return BackupFailure(true, "cannot read " + path + ": " + done.Message());

  AtomicFile::TReplacement replacement;
  if (TResult<void> begun = replacement.Begin(file, AtomicFile::TNewFile::Shared); !begun)
    return BackupFailure(false, begun.Message());
  if (TResult<void, TBackupError> copied = CopyPages(source.get(), replacement); !copied) {
    replacement.Abandon();
    if (copied.Error().StoreUnreadable) return BackupFailure(true, "cannot read " + path + ": " + copied.Message());
    return BackupFailure(false, "cannot write the copy " + file + ": " + copied.Message());
  }
  if (TResult<void> committed = replacement.Commit(); !committed) return BackupFailure(false, committed.Message());
  return {};
}

TResult<void, TRestoreError> RestoreStore(const std::string& directory, const std::string& file) {
  using TKind = TRestoreError::TKind;
  // The copy, read as it is: never changed, nothing made beside it.
  if (TResult<void> readable = Detail::CheckReadable(file); !readable)
    return RestoreFailure(TKind::CopyUnreadable, "cannot read " + file + ": " + readable.Message());
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(FileUri(file, "?mode=ro&immutable=1").c_str(), &db,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  const TConnection copy(db);
  if (opened != SQLITE_OK)
    return RestoreFailure(TKind::CopyUnreadable, "cannot open " + file + ": " + (db ? Reason(db) : "out of memory"));
  std::size_t days = 0;
  if (const std::optional<std::string> wrong = NotAStore(db, days))
    return RestoreFailure(TKind::NotACopy, file + " is not a whole copy of a store (" + *wrong + "): nothing restored");

  const auto unwritable = [&](const std::string& cause) {
    return RestoreFailure(TKind::StoreUnwritable, "cannot restore into " + directory + ": " + cause);
  };
  if (TResult<void> made = MakeDirectories(directory); !made) return unwritable(made.Message());
  TResult<TStateLock> lock = LockStateDirectory(directory);
  if (!lock)
    return RestoreFailure(TKind::InUse, lock.Message() + ": stop it first (" + Detail::StopCommand() + ")");
  const std::string path = StorePath(directory);

  AtomicFile::TReplacement replacement;
  if (TResult<void> begun = replacement.Begin(path, AtomicFile::TNewFile::Private); !begun)
    return unwritable(begun.Message());
  const std::string& temporary = replacement.TemporaryPath();
  if (TResult<void, TBackupError> copied = CopyPages(db, replacement); !copied) {
    replacement.Abandon();
    if (copied.Error().StoreUnreadable)
      return RestoreFailure(TKind::CopyUnreadable, "cannot read " + file + ": " + copied.Message());
    return unwritable(copied.Message());
  }
  // The service's, as the directory it was given is: whoever restores it.
  if (TResult<void> given = Detail::GiveToTheService(temporary, directory, path); !given) {
    replacement.Abandon();
    return unwritable(given.Message());
  }
  // The write-ahead files belong to the store being replaced: the new one
  // would read their pages as its own.
  for (const char* suffix : {"-wal", "-shm"})
    if (TResult<void> removed = Detail::RemoveIfThere(path + suffix); !removed) {
      replacement.Abandon();
      return unwritable("cannot remove " + path + suffix + ": " + removed.Message());
    }
  if (TResult<void> committed = replacement.Commit(); !committed) return unwritable(committed.Message());
  return {};
}

TResult<void> CheckStore(const std::string& directory) {
  // Made at the start: where the first missing part of it would go must be writable.
  if (!Detail::Exists(directory)) return Detail::CheckCanMake(directory);
  TARVO_TRY(CheckWritable(directory));
  const std::string path = StorePath(directory);
  if (!Detail::Exists(path)) return {};
  // Read as it is, making no write-ahead file; while a service writes to
  // it, through the write-ahead file it keeps.
  const bool cleanlyClosed = !Detail::Exists(path + "-wal");
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(FileUri(path, cleanlyClosed ? "?mode=ro&immutable=1" : "?mode=ro").c_str(),
                                     &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  const TConnection store(db);
  if (opened != SQLITE_OK) return Failure("cannot open " + path + ": " + (db ? Reason(db) : "out of memory"));
  sqlite3_busy_timeout(db, BusyTimeoutMilliseconds);
  if (const std::optional<std::string> damage = Damage(db)) return Failure(Damaged(path, *damage));
  return {};
}

}  // namespace RateService
