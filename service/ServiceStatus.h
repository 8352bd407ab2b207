// What the service holds and how its sources fare, in brief: the status
// page (GET /status), the metrics' gauges and `rate-service status` are
// all made from this summary, read from the store alone, so that a store
// tells the same whether or not a service runs on it.
#ifndef TARVOPALM_SERVICE_SERVICESTATUS_H
#define TARVOPALM_SERVICE_SERVICESTATUS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/RateStore.h"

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

struct TSourceStatus {
  std::string Name;
  std::optional<std::int64_t> LastFetch;  // Unix seconds; none: never fetched into this store
  std::optional<TFetchResult> Result;
  std::optional<std::int64_t> LastSuccess;  // the latest fetch that imported or found nothing new
  std::string LatestDay;  // YYYY-MM-DD; empty when it holds none
};

struct TServiceStatus {
  // The store can be read and holds a day to answer with.
  bool Healthy = false;
  std::string Problem;  // why not, when not
  std::size_t Days = 0;
  std::string FirstDay, LatestDay;
  std::vector<TSourceStatus> Sources;  // every source of the table, in its order
};

TServiceStatus ReadStatus(TRateStore& store);

// The status as a JSON document, indented, ending in a line feed.
std::string StatusJson(const TServiceStatus& status, const std::string& version);

// 2024-06-14T15:02:11Z.
std::string UtcTimestamp(std::int64_t unixTime);

}  // namespace RateService

#endif
