// The service's store of published rates: an SQLite database in the state
// directory, one row per day, currency and source. Every imported document
// is one transaction, so a kill at any moment leaves the days as they were
// before or after that document, never between.
#ifndef TARVOPALM_SERVICE_RATESTORE_H
#define TARVOPALM_SERVICE_RATESTORE_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/sources/Fetch.h"
#include "service/sources/RateDocument.h"

struct sqlite3;

namespace RateService {

// What one source published for one day: units per one unit of Base.
struct TStoredDay {
  std::string Source;
  std::string Base;
  std::map<std::string, double> Rates;
};

// What the store holds, in brief: for the status page and the status
// command.
struct TStoreSummary {
  std::size_t Days = 0;  // distinct days, of any source
  std::string FirstDay, LatestDay;  // empty when no day is held
  std::map<std::string, std::string> LatestDayBySource;  // sources that hold a day
};

class TRateStore {
 public:
  // Opens (creating when needed) the store file in directory.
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
  // transaction; on an error nothing is changed.
  TResult<void> Import(const std::string& source, const TRateDocument& document, const std::string& url,
                       const TFetchState& validators);
  // The same for days that produce hands over one at a time to the function
  // it is given (which stores the day), so that a long history need not be
  // held whole. An error of produce's keeps nothing, and is the result.
  using TDayStore = std::function<TResult<void>(const TDayRates&)>;
  TResult<void> ImportDays(const std::string& source, const std::function<TResult<void>(const TDayStore&)>& produce,
                           const std::string& url, const TFetchState& validators);

  // The latest day held (by any source) on or before date (YYYY-MM-DD);
  // with an empty date the latest day of all. Nothing when none is.
  TResult<std::optional<std::string>> DayOnOrBefore(const std::string& date);
  // Every source's rates for exactly that day.
  TResult<std::vector<TStoredDay>> Day(const std::string& date);
  // The days one source holds within [from, to], ascending.
  TResult<std::vector<std::string>> SourceDays(const std::string& source, const std::string& from,
                                               const std::string& to);

  TResult<TStoreSummary> Summary();

  // The validators kept for url; empty ones when none are.
  TResult<TFetchState> Validators(const std::string& url);
  // "" for a key never set.
  TResult<std::string> Setting(const std::string& key);
  TResult<void> SetSetting(const std::string& key, const std::string& value);

 private:
  explicit TRateStore(sqlite3* db) : m_db(db) {}
  TResult<void> Exec(const char* sql);
  sqlite3* m_db;
  std::mutex m_lock;
};

}  // namespace RateService

#endif
