#include "service/RateStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace RateService {
namespace {

// A prepared statement, finalised when it goes out of scope.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr); }
  ~TStatement() { sqlite3_finalize(Stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  bool Valid() const { return Stmt != nullptr; }
  TStatement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(Stmt, index, text.data(), (int)text.size(), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int index, double value) {
    sqlite3_bind_double(Stmt, index, value);
    return *this;
  }
  int Step() { return sqlite3_step(Stmt); }
  void Reset() {
    sqlite3_reset(Stmt);
    sqlite3_clear_bindings(Stmt);
  }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(Stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }
  double Number(int column) { return sqlite3_column_double(Stmt, column); }

 private:
  sqlite3_stmt* Stmt = nullptr;
};

const char* const Schema =
    "CREATE TABLE IF NOT EXISTS day_source(day TEXT NOT NULL, source TEXT NOT NULL, base TEXT NOT NULL,"
    " PRIMARY KEY(day, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS rate(day TEXT NOT NULL, currency TEXT NOT NULL, source TEXT NOT NULL,"
    " value REAL NOT NULL, PRIMARY KEY(day, currency, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS validator(url TEXT PRIMARY KEY, etag TEXT NOT NULL, last_modified TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

}  // namespace

std::unique_ptr<TRateStore> TRateStore::Open(const std::string& directory, std::string& error) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + directory + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string path = directory + "/rates.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<TRateStore> store(new TRateStore(db));
  sqlite3_busy_timeout(db, 10000);
  std::string reason;
  if (!store->Exec("PRAGMA journal_mode=WAL", reason) || !store->Exec("PRAGMA synchronous=FULL", reason) ||
      !store->Exec(Schema, reason)) {
    error = "cannot use " + path + ": " + reason;
    return nullptr;
  }
  return store;
}

TRateStore::~TRateStore() { sqlite3_close(Db); }

bool TRateStore::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(Db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(Db);
  sqlite3_free(message);
  return false;
}

bool TRateStore::Import(const std::string& source, const TRateDocument& document, const std::string& url,
                        const TFetchState& validators, std::string& error) {
  return ImportDays(
      source,
      [&document](const TDayStore& store) {
        for (const TDayRates& published : document.Days)
          if (std::string stop = store(published); !stop.empty()) return stop;
        return std::string();
      },
      url, validators, error);
}

bool TRateStore::ImportDays(const std::string& source, const std::function<std::string(const TDayStore&)>& produce,
                            const std::string& url, const TFetchState& validators, std::string& error) {
  std::lock_guard<std::mutex> guard(Lock);
  if (!Exec("BEGIN IMMEDIATE", error)) {
    error = "cannot store it: " + error;
    return false;
  }
  std::string problem;
  {
    TStatement clear(Db, "DELETE FROM rate WHERE day = ?1 AND source = ?2");
    TStatement day(Db, "INSERT OR REPLACE INTO day_source(day, source, base) VALUES(?1, ?2, ?3)");
    TStatement rate(Db, "INSERT INTO rate(day, currency, source, value) VALUES(?1, ?2, ?3, ?4)");
    TStatement keep(Db, "INSERT OR REPLACE INTO validator(url, etag, last_modified) VALUES(?1, ?2, ?3)");
    if (!(clear.Valid() && day.Valid() && rate.Valid() && keep.Valid())) problem = sqlite3_errmsg(Db);
    const TDayStore storeDay = [&](const TDayRates& published) -> std::string {
      bool ok = clear.Bind(1, published.Date).Bind(2, source).Step() == SQLITE_DONE &&
                day.Bind(1, published.Date).Bind(2, source).Bind(3, published.Base).Step() == SQLITE_DONE;
      clear.Reset();
      day.Reset();
      for (const auto& [currency, value] : published.Rates) {
        if (!ok) break;
        ok = rate.Bind(1, published.Date).Bind(2, currency).Bind(3, source).Bind(4, value).Step() == SQLITE_DONE;
        rate.Reset();
      }
      return ok ? std::string() : std::string("cannot store it: ") + sqlite3_errmsg(Db);
    };
    if (problem.empty()) problem = produce(storeDay);
    if (problem.empty() && !url.empty() &&
        keep.Bind(1, url).Bind(2, validators.ETag).Bind(3, validators.LastModified).Step() != SQLITE_DONE)
      problem = std::string("cannot store it: ") + sqlite3_errmsg(Db);
  }
  std::string ignored;
  if (!problem.empty()) {
    error = problem;
    Exec("ROLLBACK", ignored);
    return false;
  }
  if (!Exec("COMMIT", error)) {
    error = "cannot store it: " + error;
    Exec("ROLLBACK", ignored);
    return false;
  }
  return true;
}

std::optional<std::string> TRateStore::DayOnOrBefore(const std::string& date) {
  std::lock_guard<std::mutex> guard(Lock);
  TStatement query(Db, date.empty() ? "SELECT MAX(day) FROM day_source"
                                    : "SELECT MAX(day) FROM day_source WHERE day <= ?1");
  if (!date.empty()) query.Bind(1, date);
  if (query.Step() != SQLITE_ROW) return std::nullopt;
  std::string day = query.Text(0);
  if (day.empty()) return std::nullopt;
  return day;
}

std::vector<TStoredDay> TRateStore::Day(const std::string& date) {
  std::lock_guard<std::mutex> guard(Lock);
  std::vector<TStoredDay> days;
  TStatement sources(Db, "SELECT source, base FROM day_source WHERE day = ?1");
  sources.Bind(1, date);
  while (sources.Step() == SQLITE_ROW) days.push_back({sources.Text(0), sources.Text(1), {}});
  TStatement rates(Db, "SELECT currency, value FROM rate WHERE day = ?1 AND source = ?2");
  for (TStoredDay& day : days) {
    rates.Bind(1, date).Bind(2, day.Source);
    while (rates.Step() == SQLITE_ROW) day.Rates[rates.Text(0)] = rates.Number(1);
    rates.Reset();
  }
  return days;
}

std::vector<std::string> TRateStore::SourceDays(const std::string& source, const std::string& from,
                                                const std::string& to) {
  std::lock_guard<std::mutex> guard(Lock);
  std::vector<std::string> days;
  TStatement query(Db, "SELECT day FROM day_source WHERE source = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day");
  query.Bind(1, source).Bind(2, from).Bind(3, to);
  while (query.Step() == SQLITE_ROW) days.push_back(query.Text(0));
  return days;
}

TFetchState TRateStore::Validators(const std::string& url) {
  std::lock_guard<std::mutex> guard(Lock);
  TStatement query(Db, "SELECT etag, last_modified FROM validator WHERE url = ?1");
  query.Bind(1, url);
  TFetchState state;
  if (query.Step() == SQLITE_ROW) state = {query.Text(0), query.Text(1)};
  return state;
}

std::string TRateStore::Setting(const std::string& key) {
  std::lock_guard<std::mutex> guard(Lock);
  TStatement query(Db, "SELECT value FROM setting WHERE key = ?1");
  query.Bind(1, key);
  return query.Step() == SQLITE_ROW ? query.Text(0) : std::string();
}

void TRateStore::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(Lock);
  TStatement update(Db, "INSERT OR REPLACE INTO setting(key, value) VALUES(?1, ?2)");
  update.Bind(1, key).Bind(2, value).Step();
}

}  // namespace RateService
