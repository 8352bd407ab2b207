// What the process's metrics ask of the system they run on. Internal to
// the store's library: one backend for Linux (host/ProcessMetricsHost.cpp,
// from /proc), one for Windows (win32/ProcessMetricsWin32.cpp, from the
// process's times, memory counters and handles).
#ifndef TARVOPALM_SERVICE_PROCESSMETRICSDETAIL_H
#define TARVOPALM_SERVICE_PROCESSMETRICSDETAIL_H

#include <utility>
#include <vector>

namespace RateService::Detail {

// The families, in the order the text shows them (ProcessMetrics.cpp names
// them). A system gives those its client libraries give: Windows has no
// bound of its virtual memory, no C library's heap, and counts its handles
// as the descriptors (with the system's fixed bound of 16777216). What a
// system cannot tell is left out.
enum class TProcessMetric {
  CpuSeconds,
  OpenFds,
  MaxFds,
  VirtualBytes,  // on Windows the private bytes, as the client libraries take them
  ResidentBytes,
  VirtualMaxBytes,
  HeapBytes,
  StartTime,
  Threads,
};

// The values that can be read now, each once.
std::vector<std::pair<TProcessMetric, double>> ReadProcessMetrics();

}  // namespace RateService::Detail

#endif
