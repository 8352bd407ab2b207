// Keeps the store up to date: imports the history file once, then fetches
// the daily sources on a schedule, backing off after failures. A document
// reaches the store only when it was fetched, parsed and validated; what
// fails is logged and leaves the stored days as they are.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "service/RateBook.h"
#include "service/RateStore.h"

namespace RateService {

struct TSourceSettings {
  std::string EcbDaily, EcbHistory;     // URLs or paths; empty: not used
  std::string JsonLatest, JsonHistory;  // the history URL holds {date}; it fills in the
                                        // week up to the latest day held
  TFetchOptions Fetch;
};

constexpr const char* EcbSource = "ecb";
constexpr const char* JsonSource = "json";

class TUpdater {
 public:
  TUpdater(TRateStore& store, TRateBook& book, TSourceSettings settings)
      : Store(store), Book(book), Settings(std::move(settings)) {}
  ~TUpdater() { Stop(); }

  // The history (if the store has not imported it yet), then the daily
  // sources. True when nothing failed.
  bool UpdateAll();
  // The daily sources only. True when nothing failed.
  bool UpdateDaily();
  // Runs UpdateAll every refreshSeconds on a thread of its own (the history
  // only until it has come in); after a failed round, starting with the
  // one before Start when lastRoundFailed, it tries again sooner, doubling
  // the wait up to refreshSeconds.
  void Start(unsigned refreshSeconds, bool lastRoundFailed);
  void Stop();

 private:
  enum class TFormat { EcbXml, Json };
  bool ImportFrom(const char* source, TFormat format, const std::string& url);
  bool FillJsonHistory();

  TRateStore& Store;
  TRateBook& Book;
  const TSourceSettings Settings;
  std::thread Worker;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stopping = false;
};

}  // namespace RateService
