// What the service counts while it runs, written for GET /metrics in the
// Prometheus text format (version 0.0.4): requests by status, answer
// latency as a histogram, fetches by source and result, the gauges of the
// store's summary (its readiness among them), and the process's own (ProcessMetrics.h). The counters
// start at zero with the process, as Prometheus expects of counters. A
// source the service does not fetch has no series.
#ifndef TARVOPALM_SERVICE_METRICS_H
#define TARVOPALM_SERVICE_METRICS_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Threads.h"
#include "service/ServiceStatus.h"
#include "service/sources/RateSources.h"

namespace RateService {

// The Content-Type of the text format.
constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class TMetrics {
 public:
  // sources: the names of the sources the service fetches.
  explicit TMetrics(std::vector<std::string> sources = SourceNames()) : m_sources(std::move(sources)) {}
  // One answered request: its status and the seconds from its arrival to
  // the end of its answer.
  void CountRequest(unsigned status, double seconds);
  void CountFetch(const std::string& source, TFetchResult result);
  // One check of credentials that the gate did not answer from what
  // verified lately: one of CheckOutcomes.
  void CountCheck(const std::string& outcome);
  static constexpr std::array<const char*, 4> CheckOutcomes = {"allowed", "refused", "held_back", "dropped"};
  // The whole exposition; status gives the gauges, now (Unix seconds) the
  // age of each source's latest day.
  std::string Text(const TServiceStatus& status, const std::string& version, std::int64_t now) const;

  // The upper bounds of the latency histogram's buckets, in seconds.
  static constexpr std::array<double, 14> LatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1,    0.25,  0.5,    1,     2.5,   5,     10};

 private:
  mutable Threads::TMutex m_lock;
  std::map<unsigned, std::uint64_t> m_requests;  // by status
  std::array<std::uint64_t, LatencyBounds.size() + 1> m_latency{};  // per bucket, the last one +Inf
  double m_latencySum = 0;
  std::map<std::pair<std::string, TFetchResult>, std::uint64_t> m_fetches;
  const std::vector<std::string> m_sources;
  std::map<std::string, std::uint64_t> m_checks;  // by outcome
};

}  // namespace RateService

#endif
