/*
 * Counts requests, fetches and credential checks as they happen, and turns the counts into one
 * page of metrics in the Prometheus text format. The counting methods only add to members under
 * m_lock; Text takes the same lock and formats what has gathered, so the counts on a page are from
 * one moment. The gauges are not kept here: they are worked out on each call from the status and
 * the time the caller passes in. No call resets a count, so reading the page does not disturb the
 * next reading.
 */
#include "service/Metrics.h"

#include <algorithm>
#include <cstdio>

#include "service/ProcessMetrics.h"
#include "service/sources/Calendar.h"
#include "service/sources/RateSources.h"

namespace RateService {
namespace {

// A label's value with the text format's three escapes.
std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

// Nine significant digits without trailing zeros: 0.25 comes out as "0.25", not "0.250000".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Must come before the samples of its name. The help text is written as it is, unescaped, so it
// may hold no line break or backslash.
void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// A fetch's result as a label's value: one word ("not_modified").
std::string ResultLabel(TFetchResult result) {
  std::string word = FetchResultName(result);
  std::replace(word.begin(), word.end(), ' ', '_');
  return word;
}

}  // namespace

void TMetrics::CountRequest(unsigned status, double seconds) {
  // The bounds must ascend. A value equal to a bound belongs to that bound's bucket, as "le" means
  // less or equal: with bounds 0.1 and 0.5, 0.1 goes to bucket 0, 0.3 to bucket 1 and 2 to bucket
  // 2, the one past the last bound.
  std::size_t bucket = 0;
  while (bucket < LatencyBounds.size() && seconds > LatencyBounds[bucket]) ++bucket;
  // One lock over all three updates, so that Text never sees a request in the status counts but
  // not in the histogram.
  std::lock_guard<Threads::TMutex> guard(m_lock);
  // A status gets its entry, and so its line on the page, with its first request.
  ++m_requests[status];
  ++m_latency[bucket];
  m_latencySum += seconds;
}

void TMetrics::CountFetch(const std::string& source, TFetchResult result) {
  std::lock_guard<Threads::TMutex> guard(m_lock);
  ++m_fetches[{source, result}];
}

void TMetrics::CountCheck(const std::string& outcome) {
  std::lock_guard<Threads::TMutex> guard(m_lock);
  ++m_checks[outcome];
}

std::string TMetrics::Text(const TServiceStatus& status, const std::string& version, std::int64_t now) const {
  std::string text;
  // Held until the return, so requests being counted wait while the page is built.
  std::lock_guard<Threads::TMutex> guard(m_lock);

  Family(text, "rate_service_requests_total", "counter", "Requests answered, by HTTP status.");
  for (const auto& [code, count] : m_requests)
    text += "rate_service_requests_total{code=\"" + std::to_string(code) + "\"} " + std::to_string(count) + "\n";

  Family(text, "rate_service_request_duration_seconds", "histogram",
         "Seconds from a request's arrival to the end of its answer.");
  // Each bucket is stored apart but printed with those below it: stored 3, 2, 1 are printed as 3,
  // 5, 6. The last sum is the "+Inf" bucket and also the count below, so the two agree.
  std::uint64_t cumulative = 0;
  for (std::size_t bucket = 0; bucket <= LatencyBounds.size(); ++bucket) {
    cumulative += m_latency[bucket];
    const std::string bound = bucket < LatencyBounds.size() ? Number(LatencyBounds[bucket]) : "+Inf";
    text += "rate_service_request_duration_seconds_bucket{le=\"" + bound + "\"} " + std::to_string(cumulative) + "\n";
  }
  text += "rate_service_request_duration_seconds_sum " + Number(m_latencySum) + "\n";
  text += "rate_service_request_duration_seconds_count " + std::to_string(cumulative) + "\n";

  // Every source and result from the start, so that a rate over them is
  // defined before the first failure.
  Family(text, "rate_service_fetches_total", "counter", "Fetches of the sources' documents, by source and result.");
  for (const std::string& source : m_sources) {
    for (const TFetchResult result : FetchResults) {
      // Looked up with find, as this const method may not insert; a pair not counted yet is
      // printed as 0.
      const auto found = m_fetches.find({source, result});
      text += "rate_service_fetches_total{source=\"" + LabelValue(source) + "\",result=\"" + ResultLabel(result) +
              "\"} " + std::to_string(found == m_fetches.end() ? 0 : found->second) + "\n";
    }
  }

  Family(text, "rate_service_password_checks_total", "counter",
         "Checks of proxy credentials not answered from those verified lately, by outcome: allowed or refused "
         "(after a password hash), held_back (refused without one: the address failed too often), dropped "
         "(the client went before its turn).");
  // An outcome counted under a name outside this list is not printed.
  for (const char* outcome : CheckOutcomes) {
    const auto found = m_checks.find(outcome);
    text += "rate_service_password_checks_total{outcome=\"" + LabelValue(outcome) + "\"} " +
            std::to_string(found == m_checks.end() ? 0 : found->second) + "\n";
  }

  // Sources in the status that are not among m_sources get no age or last-success line.
  const auto fetched = [&](const TSourceStatus& source) {
    return std::find(m_sources.begin(), m_sources.end(), source.Name) != m_sources.end();
  };
  Family(text, "rate_service_source_latest_day_age_seconds", "gauge",
         "Seconds since the start (UTC) of the latest day each source holds.");
  for (const TSourceStatus& source : status.Sources) {
    const std::optional<std::int64_t> day = DayNumber(source.LatestDay);
    if (!day || !fetched(source)) continue;
    // The day number times 86400 is the second the day starts: day 10 at 867600 gives an age of
    // 3600.
    text += "rate_service_source_latest_day_age_seconds{source=\"" + LabelValue(source.Name) + "\"} " +
            std::to_string(now - *day * 86400) + "\n";
  }
  Family(text, "rate_service_source_last_success_timestamp_seconds", "gauge",
         "When each source was last fetched without a failure (imported, or not modified), in Unix seconds.");
  for (const TSourceStatus& source : status.Sources) {
    // Without a success yet the line is left out, since a 0 would read as a success in 1970.
    if (!source.LastSuccess || !fetched(source)) continue;
    text += "rate_service_source_last_success_timestamp_seconds{source=\"" + LabelValue(source.Name) + "\"} " +
            std::to_string(*source.LastSuccess) + "\n";
  }

  Family(text, "rate_service_dates_held", "gauge", "Dates the store holds rates of.");
  text += "rate_service_dates_held " + std::to_string(status.Days) + "\n";
  Family(text, "rate_service_store_healthy", "gauge", "1 when the store can be read and holds a day, else 0.");
  text += std::string("rate_service_store_healthy ") + (status.Healthy ? "1" : "0") + "\n";
  Family(text, "rate_service_ready", "gauge",
         "1 when the store holds the current day and every day due by now, so that a balancer may send it requests; "
         "else 0.");
  text += std::string("rate_service_ready ") + (status.Ready ? "1" : "0") + "\n";
  Family(text, "rate_service_behind_seconds", "gauge",
         "Seconds since a day the store does not hold became due; 0 when it is not behind.");
  // Never below 0, even if DueSince lies after now.
  text += "rate_service_behind_seconds " +
          std::to_string(status.Behind ? std::max<std::int64_t>(0, now - status.Behind->DueSince) : 0) + "\n";
  Family(text, "rate_service_build_info", "gauge", "The service's version, as a label.");
  // The value is constant; the label carries the information.
  text += "rate_service_build_info{version=\"" + LabelValue(version) + "\"} 1\n";
  text += ProcessMetricsText();
  return text;
}

}  // namespace RateService
