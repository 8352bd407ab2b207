#include "service/RateStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace RateService {
namespace {

// A prepared statement, finalised when it goes out of scope. Its errors
// are SQLite's own message.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : m_db(db) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
  ~TStatement() { sqlite3_finalize(m_stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Whether it was prepared, and if not why.
  TResult<void> Prepared() const {
    if (m_stmt) return {};
    return Failure(sqlite3_errmsg(m_db));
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
    return Failure(sqlite3_errmsg(m_db));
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
};

const char* const Schema =
    "CREATE TABLE IF NOT EXISTS day_source(day TEXT NOT NULL, source TEXT NOT NULL, base TEXT NOT NULL,"
    " PRIMARY KEY(day, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS rate(day TEXT NOT NULL, currency TEXT NOT NULL, source TEXT NOT NULL,"
    " value REAL NOT NULL, PRIMARY KEY(day, currency, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS validator(url TEXT PRIMARY KEY, etag TEXT NOT NULL, last_modified TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// A reading's error, for the log line of whoever asked.
TError ReadFailure(const TError& error) { return Failure("cannot read the store: " + error.Message); }

TError StoreFailure(const TError& error) { return Failure("cannot store it: " + error.Message); }

}  // namespace

TResult<std::unique_ptr<TRateStore>> TRateStore::Open(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return Failure("cannot create " + directory + ": " + std::strerror(errno));
  const std::string path = directory + "/rates.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Failure("cannot open " + path + ": " + reason);
  }
  std::unique_ptr<TRateStore> store(new TRateStore(db));
  sqlite3_busy_timeout(db, 10000);
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", Schema})
    if (TResult<void> done = store->Exec(sql); !done) return Failure("cannot use " + path + ": " + done.Message());
  return store;
}

TResult<std::unique_ptr<TRateStore>> TRateStore::OpenExisting(const std::string& directory) {
  const std::string path = directory + "/rates.sqlite";
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return Failure("no store at " + path + ": " + std::strerror(errno));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Failure("cannot open " + path + ": " + reason);
  }
  sqlite3_busy_timeout(db, 10000);
  return std::unique_ptr<TRateStore>(new TRateStore(db));
}

TRateStore::~TRateStore() { sqlite3_close(m_db); }

TResult<void> TRateStore::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  const std::string reason = message ? message : sqlite3_errmsg(m_db);
  sqlite3_free(message);
  return Failure(reason);
}

TResult<void> TRateStore::Import(const std::string& source, const TRateDocument& document, const std::string& url,
                                 const TFetchState& validators) {
  return ImportDays(
      source,
      [&document](const TDayStore& store) -> TResult<void> {
        for (const TDayRates& published : document.Days) TARVO_TRY(store(published));
        return {};
      },
      url, validators);
}

TResult<void> TRateStore::ImportDays(const std::string& source,
                                     const std::function<TResult<void>(const TDayStore&)>& produce,
                                     const std::string& url, const TFetchState& validators) {
  std::lock_guard<std::mutex> guard(m_lock);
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
    done = produce(storeDay);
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
  return done;
}

TResult<std::optional<std::string>> TRateStore::DayOnOrBefore(const std::string& date) {
  std::lock_guard<std::mutex> guard(m_lock);
  TStatement query(m_db, date.empty() ? "SELECT MAX(day) FROM day_source"
                                      : "SELECT MAX(day) FROM day_source WHERE day <= ?1");
  if (!date.empty()) query.Bind(1, date);
  const TResult<bool> row = query.Next();
  if (!row) return ReadFailure(row.Error());
  std::string day = row.Value() ? query.Text(0) : std::string();
  if (day.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(day));
}

TResult<std::vector<TStoredDay>> TRateStore::Day(const std::string& date) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<TStoredDay> days;
  TStatement sources(m_db, "SELECT source, base FROM day_source WHERE day = ?1");
  sources.Bind(1, date);
  for (TResult<bool> row = sources.Next();; row = sources.Next()) {
    if (!row) return ReadFailure(row.Error());
    if (!row.Value()) break;
    days.push_back({sources.Text(0), sources.Text(1), {}});
  }
  TStatement rates(m_db, "SELECT currency, value FROM rate WHERE day = ?1 AND source = ?2");
  for (TStoredDay& day : days) {
    rates.Bind(1, date).Bind(2, day.Source);
    for (TResult<bool> row = rates.Next();; row = rates.Next()) {
      if (!row) return ReadFailure(row.Error());
      if (!row.Value()) break;
      day.Rates[rates.Text(0)] = rates.Number(1);
    }
    rates.Reset();
  }
  return days;
}

TResult<std::vector<std::string>> TRateStore::SourceDays(const std::string& source, const std::string& from,
                                                         const std::string& to) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> days;
  TStatement query(m_db, "SELECT day FROM day_source WHERE source = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day");
  query.Bind(1, source).Bind(2, from).Bind(3, to);
  for (TResult<bool> row = query.Next();; row = query.Next()) {
    if (!row) return ReadFailure(row.Error());
    if (!row.Value()) break;
    days.push_back(query.Text(0));
  }
  return days;
}

TResult<TStoreSummary> TRateStore::Summary() {
  std::lock_guard<std::mutex> guard(m_lock);
  TStoreSummary summary;
  TStatement days(m_db, "SELECT COUNT(DISTINCT day), MIN(day), MAX(day) FROM day_source");
  const TResult<bool> row = days.Next();
  if (!row) return ReadFailure(row.Error());
  if (row.Value()) {
    summary.Days = static_cast<std::size_t>(days.Number(0));
    summary.FirstDay = days.Text(1);
    summary.LatestDay = days.Text(2);
  }
  TStatement sources(m_db, "SELECT source, MAX(day) FROM day_source GROUP BY source");
  for (TResult<bool> next = sources.Next();; next = sources.Next()) {
    if (!next) return ReadFailure(next.Error());
    if (!next.Value()) break;
    summary.LatestDayBySource[sources.Text(0)] = sources.Text(1);
  }
  return summary;
}

TResult<TFetchState> TRateStore::Validators(const std::string& url) {
  std::lock_guard<std::mutex> guard(m_lock);
  TStatement query(m_db, "SELECT etag, last_modified FROM validator WHERE url = ?1");
  query.Bind(1, url);
  const TResult<bool> row = query.Next();
  if (!row) return ReadFailure(row.Error());
  TFetchState state;
  if (row.Value()) state = {query.Text(0), query.Text(1)};
  return state;
}

TResult<std::string> TRateStore::Setting(const std::string& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  TStatement query(m_db, "SELECT value FROM setting WHERE key = ?1");
  query.Bind(1, key);
  const TResult<bool> row = query.Next();
  if (!row) return ReadFailure(row.Error());
  return row.Value() ? query.Text(0) : std::string();
}

TResult<void> TRateStore::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(m_lock);
  TStatement update(m_db, "INSERT OR REPLACE INTO setting(key, value) VALUES(?1, ?2)");
  if (TResult<void> done = update.Bind(1, key).Bind(2, value).Run(); !done) return StoreFailure(done.Error());
  return {};
}

}  // namespace RateService
