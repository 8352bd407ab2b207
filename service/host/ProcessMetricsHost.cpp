// The process's metrics on Linux, from /proc/self, the resource limits and
// the C library's heap.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "service/ProcessMetricsDetail.h"

namespace RateService::Detail {
namespace {

// When the process started: taken as the program is loaded, since the
// system's boot time (/proc/stat) is hidden from the sandboxed service.
const double StartTime =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

// The fields of /proc/self/stat after the program's name, from field 3 on
// (the name, in parentheses, may hold blanks).
std::vector<std::string> StatFields() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  if (!std::getline(file, line)) return {};
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

int OpenDescriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (!directory) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(directory);
  return count - 1;  // less the one that reads the directory
}

}  // namespace

std::vector<std::pair<TProcessMetric, double>> ReadProcessMetrics() {
  std::vector<std::pair<TProcessMetric, double>> values;
  const std::vector<std::string> stat = StatFields();
  // Fields 14, 15 (user and system time, in clock ticks), 20 (threads), 23
  // (virtual size, bytes), 24 (resident pages), counted from 3.
  const auto field = [&](std::size_t number) { return std::stod(stat.at(number - 3)); };
  const double ticks = (double)::sysconf(_SC_CLK_TCK), page = (double)::sysconf(_SC_PAGESIZE);
  if (stat.size() >= 22 && ticks > 0) values.emplace_back(TProcessMetric::CpuSeconds, (field(14) + field(15)) / ticks);
  if (const int open = OpenDescriptors(); open >= 0) values.emplace_back(TProcessMetric::OpenFds, open);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
    values.emplace_back(TProcessMetric::MaxFds, limit.rlim_cur == RLIM_INFINITY ? -1.0 : (double)limit.rlim_cur);
  if (stat.size() >= 22) {
    values.emplace_back(TProcessMetric::VirtualBytes, field(23));
    values.emplace_back(TProcessMetric::ResidentBytes, field(24) * page);
  }
  if (::getrlimit(RLIMIT_AS, &limit) == 0)
    values.emplace_back(TProcessMetric::VirtualMaxBytes,
                        limit.rlim_cur == RLIM_INFINITY ? -1.0 : (double)limit.rlim_cur);
  const struct mallinfo2 heap = ::mallinfo2();
  values.emplace_back(TProcessMetric::HeapBytes, (double)(heap.arena + heap.hblkhd));
  values.emplace_back(TProcessMetric::StartTime, StartTime);
  if (stat.size() >= 22) values.emplace_back(TProcessMetric::Threads, field(20));
  return values;
}

}  // namespace RateService::Detail
