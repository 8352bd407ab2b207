// The service's store of published rates: an SQLite database in the state
// directory, one row per day, currency and source. Every imported document
// is one transaction, so a kill at any moment leaves the days as they were
// before or after that document, never between.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/sources/RateSources.h"

struct sqlite3;

namespace RateService {

// What one source published for one day: units per one unit of Base.
struct TStoredDay {
  std::string Source;
  std::string Base;
  std::map<std::string, double> Rates;
};

class TRateStore {
 public:
  // Opens (creating when needed) the store file in directory. Null and a
  // one-line reason on failure.
  static std::unique_ptr<TRateStore> Open(const std::string& directory, std::string& error);
  ~TRateStore();
  TRateStore(const TRateStore&) = delete;
  TRateStore& operator=(const TRateStore&) = delete;

  // Stores every day of document for source, replacing what that source had
  // for those days, and keeps the fetch validators of url, all in one
  // transaction. False and a reason when nothing was changed.
  bool Import(const std::string& source, const TRateDocument& document, const std::string& url,
              const TFetchState& validators, std::string& error);
  // The same for days that produce hands over one at a time to the function
  // it is given (which stores the day, or returns why it cannot), so that a
  // long history need not be held whole. produce returns "" when it handed
  // over every day, else the reason to keep nothing; then that is the error.
  using TDayStore = std::function<std::string(const TDayRates&)>;
  bool ImportDays(const std::string& source, const std::function<std::string(const TDayStore&)>& produce,
                  const std::string& url, const TFetchState& validators, std::string& error);

  // The latest day held (by any source) on or before date (YYYY-MM-DD);
  // with an empty date the latest day of all. Nothing when none is.
  std::optional<std::string> DayOnOrBefore(const std::string& date);
  // Every source's rates for exactly that day.
  std::vector<TStoredDay> Day(const std::string& date);
  // The days one source holds within [from, to].
  std::vector<std::string> SourceDays(const std::string& source, const std::string& from, const std::string& to);

  TFetchState Validators(const std::string& url);
  std::string Setting(const std::string& key);
  void SetSetting(const std::string& key, const std::string& value);

 private:
  explicit TRateStore(sqlite3* db) : Db(db) {}
  bool Exec(const char* sql, std::string& error);
  sqlite3* Db;
  std::mutex Lock;
};

}  // namespace RateService
