// The process's metrics on Windows, as the Prometheus client libraries
// read them there: the process's times (GetProcessTimes), its memory
// counters (psapi's GetProcessMemoryInfo: the private bytes and the
// working set) and its handle count (GetProcessHandleCount), all of them
// on Windows XP SP3.
#include <windows.h>
#include <psapi.h>

#include <cstdint>

#include "service/ProcessMetricsDetail.h"

namespace RateService::Detail {
namespace {

// A FILETIME counts 100 ns: of CPU time, or since 1601-01-01 (UTC).
double Seconds(const FILETIME& time) {
  return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
}
constexpr double SecondsFrom1601To1970 = 11644473600.0;

// Windows bounds the handles of a process by a fixed number, not a limit
// of its own: the bound the client libraries give.
constexpr double MostHandles = 16 * 1024 * 1024;

}  // namespace

std::vector<std::pair<TProcessMetric, double>> ReadProcessMetrics() {
  std::vector<std::pair<TProcessMetric, double>> values;
  const HANDLE process = GetCurrentProcess();
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    values.emplace_back(TProcessMetric::CpuSeconds, Seconds(kernel) + Seconds(user));
    values.emplace_back(TProcessMetric::StartTime, Seconds(created) - SecondsFrom1601To1970);
  }
  // A process holds handles (of its standard streams at the least): a count
  // of none is a system that does not count them (Wine), and is left out.
  DWORD handles = 0;
  if (GetProcessHandleCount(process, &handles) && handles > 0) values.emplace_back(TProcessMetric::OpenFds, handles);
  values.emplace_back(TProcessMetric::MaxFds, MostHandles);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    // The commit charge, which Windows gives as PrivateUsage from XP SP2 on
    // (up to Windows 7 PagefileUsage is zero); Wine fills PagefileUsage
    // alone, which is the same count.
    const SIZE_T committed = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
    values.emplace_back(TProcessMetric::VirtualBytes, static_cast<double>(committed));
    values.emplace_back(TProcessMetric::ResidentBytes, static_cast<double>(memory.WorkingSetSize));
  }
  return values;
}

}  // namespace RateService::Detail
