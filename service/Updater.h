// Keeps the store up to date from the sources of the table: imports each
// history once, then fetches the latest documents on a schedule, backing
// off after failures. A document reaches the store only when it was
// fetched, parsed and validated; what fails is logged and leaves the
// stored days as they are.
#ifndef TARVOPALM_SERVICE_UPDATER_H
#define TARVOPALM_SERVICE_UPDATER_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "service/Metrics.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/sources/Fetch.h"
#include "service/sources/RateSources.h"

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
  // Runs UpdateAll on a thread of its own: at once, then every
  // refreshSeconds (the history only until it has come in); after a failed
  // round it tries again sooner, doubling the wait up to refreshSeconds.
  // Each round ends with a log line that says when the next one comes, and
  // while the store holds no day, that every request answers 503.
  void Start(unsigned refreshSeconds);
  // Ends a fetch or an import that runs (the import keeps nothing) at
  // once, and waits for the thread.
  void Stop();

 private:
  struct TImported {
    bool NotModified = false;
    std::size_t Days = 0;
    std::string First, Last;
  };
  TResult<TImported> ImportFrom(const TSourceConfig& source, const std::string& url);
  TResult<TImported> ImportByDay(const TSourceConfig& source, const std::string& url, const std::string& body,
                                 const TFetchState& state, bool& declined);
  // ImportFrom, logged and recorded; true when it succeeded.
  bool Update(const TSourceConfig& source, const std::string& url);
  void Record(const TSourceConfig& source, TFetchResult result);
  bool FillDays(const TSourceConfig& source, const std::string& addressOfDay);
  void LogNextRound(bool failed, unsigned waitSeconds);

  TRateStore& m_store;
  TRateBook& m_book;
  const TSourceSettings m_settings;
  TMetrics* const m_metrics;
  std::thread m_worker;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopping = false;  // under m_lock, for the wait between rounds
  TFetchStop m_stop;        // ends the fetches and imports of a round
};

}  // namespace RateService

#endif
