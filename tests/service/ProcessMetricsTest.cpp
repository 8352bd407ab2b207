// The process's own metrics on the metrics page, under the names the
// Prometheus client libraries give them on each system, with values that
// can be this process's: the CPU time grows as the process works, and the
// open descriptors (on Windows, handles) as it opens files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "service/Metrics.h"
#include "service/ProcessMetrics.h"
#include "service/RateBook.h"
#include "service/ServiceStatus.h"
#include "support/Eventually.h"
#include "support/StoreFixture.h"

using namespace RateService;
using ::testing::HasSubstr;

namespace {

// A family's value in text, or -2 (with the test failed) when it is not there.
double Value(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\n" + name + " ");
  EXPECT_NE(at, std::string::npos) << name << " is not in\n" << text;
  return at == std::string::npos ? -2.0 : std::stod(text.substr(at + name.size() + 2));
}

// Whether the system counts the process's open descriptors (on Windows,
// its handles): Wine does not (it counts none), and the family is left out.
bool CountsDescriptors() {
#ifdef _WIN32
  DWORD handles = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0;
#else
  return true;
#endif
}

}  // namespace

TEST(ProcessMetrics, OnTheMetricsPageAsTheClientLibrariesNameThem) {
  const std::unique_ptr<TRateStore> store = RateServiceTest::OpenStore(RateServiceTest::FreshDirectory("metrics"));
  ASSERT_TRUE(store);
  TRateBook book(*store, SourceNames());
  const std::string text = TMetrics().Text(ReadStatus(*store, book.Serving()), "3.02", 0);
  const auto value = [&](const std::string& name) { return Value(text, name); };
  EXPECT_THAT(text, HasSubstr("# TYPE process_cpu_seconds_total counter\n"));
  EXPECT_THAT(text, HasSubstr("# HELP process_max_fds Maximum number of open file descriptors.\n"));
  EXPECT_GE(value("process_cpu_seconds_total"), 0);
  if (CountsDescriptors()) {
    EXPECT_GE(value("process_open_fds"), 3);  // at least the three standard ones
    EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
  } else {
    EXPECT_THAT(text, ::testing::Not(HasSubstr("process_open_fds")));
  }
  EXPECT_GT(value("process_resident_memory_bytes"), 1 << 20);
  const double now = (double)std::time(nullptr);
  EXPECT_LE(value("process_start_time_seconds"), now + 1);
  EXPECT_GT(value("process_start_time_seconds"), now - 3600);
#ifdef _WIN32
  // The private bytes; the system's fixed bound of a process's handles; no
  // bound of the virtual memory, no C library's heap, no thread count.
  EXPECT_GT(value("process_virtual_memory_bytes"), 1 << 20);
  EXPECT_EQ(value("process_max_fds"), 16777216);
  for (const char* family : {"process_virtual_memory_max_bytes", "process_heap_bytes", "process_threads"})
    EXPECT_THAT(text, ::testing::Not(HasSubstr(family))) << family;
#else
  EXPECT_GT(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
  EXPECT_NE(value("process_virtual_memory_max_bytes"), 0);
  // (0 where a sanitizer's allocator stands in for the C library's.)
  EXPECT_GE(value("process_heap_bytes"), 0);
  EXPECT_GE(value("process_threads"), 1);
#endif
}

TEST(ProcessMetrics, CountWhatTheProcessDoes) {
  const auto read = [](const char* name) { return Value(ProcessMetricsText(), name); };
  if (CountsDescriptors()) {
    const double openBefore = read("process_open_fds");
    std::vector<std::FILE*> files;
    for (int i = 0; i < 32; ++i) {
      const std::string path = RateServiceTest::FreshDirectory("open-" + std::to_string(i));
      files.push_back(std::fopen(path.c_str(), "wb"));
      ASSERT_TRUE(files.back()) << path;
    }
    EXPECT_GE(read("process_open_fds"), openBefore + 32);
    for (std::FILE* file : files) std::fclose(file);
  }

  const double cpuBefore = read("process_cpu_seconds_total");
  volatile unsigned long spun = 0;
  EXPECT_TRUE(TestWait::Eventually("a tenth of a second's CPU time counted", [&] {
    for (int i = 0; i < 1000000; ++i) spun = spun + 1;
    return read("process_cpu_seconds_total") >= cpuBefore + 0.1;
  }));
}
