// Keeps the store up to date from the sources of the table: imports each
// history once, then fetches the latest documents on a schedule, backing
// off after failures, and fills the gap when a source's newest stored day
// lags what it now publishes (after downtime, or on the first start of a
// source whose history comes in date ranges). A document reaches the store
// only when it was fetched, parsed and validated, and of it only the days
// that pass their source's checks; what fails is logged and leaves the
// stored days as they are.
#ifndef TARVOPALM_SERVICE_UPDATER_H
#define TARVOPALM_SERVICE_UPDATER_H

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Threads.h"
#include "service/Metrics.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/sources/Fetch.h"
#include "service/sources/RateSources.h"
#include "service/sources/Schedule.h"

namespace RateService {

// One source as configured: the address of each of its feeds, in the
// order of its row (empty: not fetched), and its API key.
struct TSourceConfig {
  const TRateSource* Source = nullptr;
  std::vector<std::string> Urls;
  std::string ApiKey;  // sent to this source's addresses only
};

struct TSourceSettings {
  std::vector<TSourceConfig> Sources;  // in the table's order
  TFetchOptions Fetch;                 // for every source, each with its own key
  TSchedule Schedule;                  // when they publish, for the fetch rounds
};

// Every source of the table, each feed at its default address.
TSourceSettings DefaultSourceSettings();

class TUpdater {
 public:
  // Each fetch's time and result is kept in the store, and counted in
  // metrics when there are any.
  TUpdater(TRateStore& store, TRateBook& book, TSourceSettings settings, TMetrics* metrics = nullptr)
      : m_store(store), m_book(book), m_settings(std::move(settings)), m_metrics(metrics) {}
  ~TUpdater() { Stop(); }
  TUpdater(const TUpdater&) = delete;
  TUpdater& operator=(const TUpdater&) = delete;

  // The histories the store has not imported yet, then the rest. True when
  // every fetch and import of the round succeeded (each failure is logged
  // where it happens).
  bool UpdateAll();
  // The latest documents, and the days a day feed lacks. True as above.
  bool UpdateDaily();
  // Runs UpdateAll on a thread of its own (the history only until it has
  // come in): at once, then at the moments of the schedule, the same on
  // every service whenever it started (see NextRound); after a failed
  // round it tries again sooner, doubling the wait up to refreshSeconds.
  // Each round ends with a log line that says when the next one comes, and
  // while the store holds no day, that every request answers 503. The
  // schedule is kept in the store, for `rate-service status`.
  void Start(unsigned refreshSeconds);
  // Ends a fetch or an import that runs (the import keeps nothing) at
  // once, and waits for the thread.
  void Stop();
  // When the round after one that began at began comes: at the next
  // multiple of refreshSeconds on the clock, or at a publication moment
  // of a scheduled source's day not yet held (its publication time, and
  // 1, 2, 4, ... minutes after it, until the refresh rounds take over).
  std::int64_t NextRound(std::int64_t began, unsigned refreshSeconds);

 private:
  struct TImported {
    bool NotModified = false;
    bool Empty = false;  // a range the source has no day in
    std::size_t Days = 0;
    std::size_t Refused = 0;
    std::string First, Last;      // the days stored
    std::vector<std::string> Notes;  // a log line each: refused days, keys left out
  };
  using TDayFeeder = std::function<TResult<TReadByDay>(const TDayHandler&)>;
  TResult<TImported> ImportFrom(const TSourceConfig& source, const std::string& url, bool emptyWhenNotFound = false);
  // The days feed hands over, each checked for its source, stored in one
  // transaction with the validators of url.
  TResult<TReadByDay> ImportDays(const TSourceConfig& source, const std::string& url, const TFetchState& state,
                                 const TDayFeeder& feed, TImported& imported);
  // ImportFrom, logged and recorded; true when it succeeded. done, when given,
  // receives what it imported.
  bool Update(const TSourceConfig& source, const std::string& url, TImported* done = nullptr);
  void Record(const TSourceConfig& source, TFetchResult result);
  bool FillDays(const TSourceConfig& source, const std::string& addressOfDay);
  void LogNextRound(bool failed, unsigned waitSeconds);
  // After a source's latest document: the days between its newest stored
  // day before latest and latest, when it should have published some.
  bool FillGap(const TSourceConfig& source, const std::string& latest);
  bool FillRanges(const TSourceConfig& source, std::size_t feed, const std::string& from, const std::string& to);
  // After a source's latest document: the day of the source it is crossed
  // with on the same date (table A for table B and gold), from that
  // source's range feed, when the store lacks it.
  bool FillCrossDay(const TSourceConfig& source, const std::string& day);

  // UpdateDaily's work, within a round that UpdateAll began.
  bool Daily();
  // Update, unless the round has fetched url already.
  bool UpdateOnce(const TSourceConfig& source, const std::string& url);

  TRateStore& m_store;
  TRateBook& m_book;
  const TSourceSettings m_settings;
  TMetrics* const m_metrics;
  Threads::TThread m_worker;
  Threads::TMutex m_lock;
  Threads::TConditionVariable m_wake;
  bool m_stopping = false;  // under m_lock, for the wait between rounds
  TFetchStop m_stop;        // ends the fetches and imports of a round
  // Each source's latest refused day: a move that the next day bears out
  // stands (see TDayBefore).
  std::map<std::string, TDayRates> m_refused;
  std::set<std::string> m_fetchedThisRound;  // the addresses UpdateAll's round has fetched
};

}  // namespace RateService

#endif
