// What the service holds and how its sources fare, in brief: the status
// page (GET /status), the readiness (GET /ready), the metrics' gauges and
// `rate-service status` are all made from this summary, read from the
// store alone, so that a store tells the same whether or not a service
// runs on it.
#ifndef TARVOPALM_SERVICE_SERVICESTATUS_H
#define TARVOPALM_SERVICE_SERVICESTATUS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/ServedDay.h"

namespace RateService {

// How one fetch of a source's document ended.
enum class TFetchResult { Imported, NotModified, Failed };
constexpr TFetchResult FetchResults[] = {TFetchResult::Imported, TFetchResult::NotModified, TFetchResult::Failed};
// "imported", "not modified", "failed".
const char* FetchResultName(TFetchResult result);

// Keeps the time (Unix seconds) and result of a source's latest fetch in
// the store, where the summary finds it, and of its latest that did not
// fail.
TResult<void> RecordFetch(TRateStore& store, const std::string& source, TFetchResult result, std::int64_t time);

// A day of a source in the current answer, and how it was crossed to the
// euro (see TCrossing).
struct TAnsweredDay {
  std::string Day;
  std::string CrossedWith;
  bool StandIn = false;
};

struct TSourceStatus {
  std::string Name;
  std::optional<std::int64_t> LastFetch;  // Unix seconds; none: never fetched into this store
  std::optional<TFetchResult> Result;
  std::optional<std::int64_t> LastSuccess;  // the latest fetch that imported or found nothing new
  std::string LatestDay;  // YYYY-MM-DD; empty when it holds none
  std::vector<TAnsweredDay> InCurrentAnswer;  // its days that gave values to it, newest first
};

struct TServiceStatus {
  // The store can be read and holds a day to answer with.
  bool Healthy = false;
  std::string Problem;  // why not, when not
  std::size_t Days = 0;
  std::string FirstDay, LatestDay;
  std::string CurrentDay;         // the day the current answer is of; empty for none
  std::optional<TBehind> Behind;  // a day due by now that the store does not hold
  // Healthy, with a current day, and not behind: a balancer may send it
  // requests.
  bool Ready = false;
  std::vector<TSourceStatus> Sources;  // every source of the table, in its order
};

// What the store holds, how its sources fared and what it answers now as
// serving says (its schedule and clock).
TServiceStatus ReadStatus(TRateStore& store, const TServing& serving);

// How a store is served when read without the service's settings: by the
// schedule the service last ran by (which it keeps in the store), or the
// default one, and the service's clock.
TServing ServingOfStore(TRateStore& store);
// Keeps the schedule a service runs by in the store, for ServingOfStore.
TResult<void> KeepSchedule(TRateStore& store, const TSchedule& schedule);

// Whether a request may be sent to the service, in a line: "ready", or
// why not.
std::string ReadinessText(const TServiceStatus& status);

// The status as a JSON document, indented, ending in a line feed.
std::string StatusJson(const TServiceStatus& status, const std::string& version);

// 2024-06-14T15:02:11Z.
std::string UtcTimestamp(std::int64_t unixTime);

}  // namespace RateService

#endif
