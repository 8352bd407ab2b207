#include "service/ProcessMetrics.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace RateService {
namespace {

// When the process started: taken as the program is loaded, since the
// system's boot time (/proc/stat) is hidden from the sandboxed service.
const double StartTime =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

void Family(std::string& text, const char* name, const char* type, const char* help, double value) {
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
          Number(value) + "\n";
}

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

std::string ProcessMetricsText() {
  std::string text;
  const std::vector<std::string> stat = StatFields();
  // Fields 14, 15 (user and system time, in clock ticks), 20 (threads), 23
  // (virtual size, bytes), 24 (resident pages), counted from 3.
  const auto field = [&](std::size_t number) { return std::stod(stat.at(number - 3)); };
  const double ticks = (double)::sysconf(_SC_CLK_TCK), page = (double)::sysconf(_SC_PAGESIZE);
  if (stat.size() >= 22 && ticks > 0)
    Family(text, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
           (field(14) + field(15)) / ticks);
  if (const int open = OpenDescriptors(); open >= 0)
    Family(text, "process_open_fds", "gauge", "Number of open file descriptors.", open);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
    Family(text, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
           limit.rlim_cur == RLIM_INFINITY ? -1.0 : (double)limit.rlim_cur);
  if (stat.size() >= 22) {
    Family(text, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", field(23));
    Family(text, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", field(24) * page);
  }
  if (::getrlimit(RLIMIT_AS, &limit) == 0)
    Family(text, "process_virtual_memory_max_bytes", "gauge", "Maximum amount of virtual memory available in bytes.",
           limit.rlim_cur == RLIM_INFINITY ? -1.0 : (double)limit.rlim_cur);
  const struct mallinfo2 heap = ::mallinfo2();
  Family(text, "process_heap_bytes", "gauge", "Process heap size in bytes.", (double)(heap.arena + heap.hblkhd));
  Family(text, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
         StartTime);
  if (stat.size() >= 22) Family(text, "process_threads", "gauge", "Number of OS threads in the process.", field(20));
  return text;
}

}  // namespace RateService
