/*
 * Joins the values a platform backend reads with a constant table of names, types and help
 * strings, and writes them as Prometheus text. Nothing is kept between calls: each one asks the
 * backend afresh, sorts what came back into the enum's order and emits three lines per value. A
 * value the backend leaves out has no lines at all.
 */
#include "service/ProcessMetrics.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "service/ProcessMetricsDetail.h"

namespace RateService {
namespace {

using Detail::TProcessMetric;

struct TFamily {
  TProcessMetric Metric;
  const char* Name;
  const char* Type;
  const char* Help;
};

// Each enumerator of TProcessMetric needs a row here, since the lookup below dereferences what it
// finds without testing for the end. The order of the rows does not affect the text.
const TFamily Families[] = {
    {TProcessMetric::CpuSeconds, "process_cpu_seconds_total", "counter",
     "Total user and system CPU time spent in seconds."},
    {TProcessMetric::OpenFds, "process_open_fds", "gauge", "Number of open file descriptors."},
    {TProcessMetric::MaxFds, "process_max_fds", "gauge", "Maximum number of open file descriptors."},
    {TProcessMetric::VirtualBytes, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."},
    {TProcessMetric::ResidentBytes, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
    {TProcessMetric::VirtualMaxBytes, "process_virtual_memory_max_bytes", "gauge",
     "Maximum amount of virtual memory available in bytes."},
    {TProcessMetric::HeapBytes, "process_heap_bytes", "gauge", "Process heap size in bytes."},
    {TProcessMetric::StartTime, "process_start_time_seconds", "gauge",
     "Start time of the process since unix epoch in seconds."},
    {TProcessMetric::Threads, "process_threads", "gauge", "Number of OS threads in the process."},
};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::string ProcessMetricsText() {
  std::vector<std::pair<TProcessMetric, double>> values = Detail::ReadProcessMetrics();
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::string text;
  for (const auto& [metric, value] : values) {
    const TProcessMetric wanted = metric;  // (a lambda of C++17 cannot capture a binding)
    const TFamily& family =
        *std::find_if(std::begin(Families), std::end(Families), [&](const TFamily& f) { return f.Metric == wanted; });
    text += std::string("# HELP ") + family.Name + " " + family.Help + "\n# TYPE " + family.Name + " " +
            family.Type + "\n" + family.Name + " " + Number(value) + "\n";
  }
  return text;
}

}  // namespace RateService
