// The request log's file in both builds: appended to (what it held stays),
// its lines held until the writer starts, moved away under the service and
// opened anew under its name, as a rotation does (on Windows the file is
// shared for that), a failed opening leaving the log where it was, and the
// check a start makes, which makes nothing. The diagnostics' own file: its
// bound and its old copy; the errors handed to the system's log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "SourceFixtures.h"
#include "service/Log.h"
#include "support/Eventually.h"

using namespace RateService;
using RateServiceTest::ReadText;
using RateServiceTest::WriteText;
using ::testing::HasSubstr;

namespace {

// Each test starts with the writer stopped and the request log off, in a
// folder of its own, and leaves the log so.
class RequestLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = RateServiceTest::TestFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
    ASSERT_TRUE(OpenRequestLog("off"));
  }
  void TearDown() override {
    StopLogWriter();
    EXPECT_TRUE(OpenRequestLog("off"));
  }
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }

  std::string m_folder;
};

}  // namespace

TEST_F(RequestLogFiles, IsAppendedToAndItsLinesWaitForTheWriter) {
  const std::string log = Path("requests.log");
  WriteText(log, "kept\n");
  const TResult<void> opened = OpenRequestLog(log);
  ASSERT_TRUE(opened) << opened.Message();
  EXPECT_EQ(RequestLogFile(), log);
  LogLine("first");
  EXPECT_EQ(ReadText(log), "kept\n");  // held until the writer starts
  StartLogWriter();
  EXPECT_TRUE(TestWait::Eventually(
      "the held line", [&] { return ReadText(log) == "kept\nfirst\n"; }, [&] { return ReadText(log); }));
  LogLine("second");
  StopLogWriter();  // what is buffered is written before it returns
  EXPECT_EQ(ReadText(log), "kept\nfirst\nsecond\n");
  LogLine("third");  // without a writer, at once
  EXPECT_EQ(ReadText(log), "kept\nfirst\nsecond\nthird\n");
}

// A line logged after the file was moved and before it was opened anew
// goes on to the moved file; a line after the reopening, to a new file of
// the name.
TEST_F(RequestLogFiles, MovedAwayIsOpenedAnewUnderItsName) {
  const std::string log = Path("requests.log"), moved = Path("requests.log.1");
  ASSERT_TRUE(OpenRequestLog(log));
  StartLogWriter();
  LogLine("1");
  ASSERT_TRUE(TestWait::Eventually("line 1", [&] { return ReadText(log) == "1\n"; }, [&] { return ReadText(log); }));
  std::filesystem::rename(log, moved);
  LogLine("2");
  ASSERT_TRUE(
      TestWait::Eventually("line 2", [&] { return ReadText(moved) == "1\n2\n"; }, [&] { return ReadText(moved); }));
  const TResult<void> reopened = ReopenRequestLog();
  ASSERT_TRUE(reopened) << reopened.Message();
  LogLine("3");
  StopLogWriter();
  EXPECT_EQ(ReadText(moved), "1\n2\n");
  EXPECT_EQ(ReadText(log), "3\n");
  EXPECT_EQ(RequestLogFile(), log);
}

// A destination that cannot be opened is refused naming it, and the lines
// go on where they went; off is nowhere.
TEST_F(RequestLogFiles, ThatCannotBeOpenedLeavesTheLogWhereItWas) {
  const std::string log = Path("requests.log");
  ASSERT_TRUE(OpenRequestLog(log));
  const TResult<void> refused = OpenRequestLog(m_folder);  // a folder
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.Message(), HasSubstr("--access-log: cannot open " + m_folder + ": "));
  StartLogWriter();
  LogLine("still here");
  StopLogWriter();
  EXPECT_EQ(ReadText(log), "still here\n");
  EXPECT_EQ(RequestLogFile(), log);

  ASSERT_TRUE(OpenRequestLog("off"));
  LogLine("nowhere");
  EXPECT_EQ(ReadText(log), "still here\n");
  EXPECT_EQ(RequestLogFile(), "");
}

// The check a start (and --check-config) makes: it opens nothing for good
// and makes nothing.
TEST_F(RequestLogFiles, IsCheckedWithoutBeingMade) {
  WriteText(Path("there.log"), "");
  const struct {
    std::string Destination;
    std::string Error;  // empty: none
  } cases[] = {
      {"-", ""},
      {"off", ""},
      {Path("there.log"), ""},
      {Path("new.log"), ""},
      {m_folder, "--access-log: " + m_folder + " is not a file"},
      {Path("missing/new.log"),
       "--access-log: cannot make " + Path("missing/new.log") + ": " + Path("missing") + ": No such file or directory"},
  };
  for (const auto& [destination, error] : cases) {
    const TResult<void> checked = CheckRequestLog(destination);
    if (error.empty())
      EXPECT_TRUE(checked) << destination << ": " << checked.Message();
    else
      EXPECT_EQ(checked ? std::string("no error") : checked.Message(), error) << destination;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("new.log")));
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

namespace {

// The diagnostics' own file (the Windows service's rate-service.log), in a
// folder of each test's own; each test leaves them on standard error and
// reported nowhere.
class DiagnosticsFiles : public RequestLogFiles {
 protected:
  void TearDown() override {
    RequestLogFiles::TearDown();
    EXPECT_TRUE(OpenDiagnosticsFile("", "", 0, ""));
    ReportErrorsTo(nullptr);
  }
};

// The numbers of the lines "line N" a log file holds, in order; each line
// is to end with lineEnd.
std::vector<int> LineNumbers(const std::string& text, const std::string& lineEnd) {
  std::vector<int> numbers;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(lineEnd, start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << text.substr(start);
      break;
    }
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (const std::size_t at = line.rfind("line "); at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + 5)));
    start = end + lineEnd.size();
  }
  return numbers;
}

}  // namespace

// Past its bound the file becomes the old copy, replacing the one before,
// and a new one starts: neither is ever over the bound, and the two hold
// the latest lines without a gap, with the writer and without.
TEST_F(DiagnosticsFiles, StayWithinTheirBoundKeepingOneOldCopy) {
  const std::string log = Path("rate-service.log"), old = Path("rate-service.old.log");
  constexpr std::uint64_t Bound = 400;
  // A file of an earlier run with little room left: the first line starts anew.
  WriteText(log, std::string(390, 'x') + "\r\n");
  const TResult<void> opened = OpenDiagnosticsFile(log, old, Bound, "\r\n");
  ASSERT_TRUE(opened) << opened.Message();
  for (int n = 1; n <= 60; ++n) {
    if (n == 31) StartLogWriter();
    Log("line " + std::to_string(n));
    std::error_code missing;  // (for the moment of its renaming, while the writer runs)
    const std::uintmax_t size = std::filesystem::file_size(log, missing);
    if (!missing) {
      EXPECT_LE(size, Bound);
    }
  }
  StopLogWriter();
  const std::vector<int> kept = LineNumbers(ReadText(old), "\r\n"), latest = LineNumbers(ReadText(log), "\r\n");
  EXPECT_LE(ReadText(old).size(), Bound);
  EXPECT_LE(ReadText(log).size(), Bound);
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(latest.empty());
  EXPECT_EQ(latest.back(), 60);
  std::vector<int> both = kept;
  both.insert(both.end(), latest.begin(), latest.end());
  for (std::size_t i = 1; i < both.size(); ++i) EXPECT_EQ(both[i], both[i - 1] + 1) << "after line " << both[i - 1];
  EXPECT_THAT(ReadText(log), HasSubstr("rate-service: line 60\r\n"));
}

// Where the file cannot be moved to its old copy's name (a folder holds
// it), it starts anew all the same, saying why first.
TEST_F(DiagnosticsFiles, ThatCannotBeMovedAsideStartAnewSayingWhy) {
  const std::string log = Path("rate-service.log"), old = Path("rate-service.old.log");
  std::filesystem::create_directories(old + "/held");
  ASSERT_TRUE(OpenDiagnosticsFile(log, old, 1000, "\n"));
  for (int n = 1; n <= 12; ++n) Log(std::string(80, '-') + " line " + std::to_string(n));
  const std::string text = ReadText(log);
  EXPECT_LE(text.size(), 1000u);
  EXPECT_THAT(text, HasSubstr("rate-service: the log starts anew without its old copy: cannot rename " + log + " to " +
                              old + ": "));
  EXPECT_THAT(text, HasSubstr(" line 12\n"));
  EXPECT_TRUE(std::filesystem::is_directory(old));
}

// A file that cannot be opened is refused naming it, and the diagnostics
// stay on standard error. An error, and nothing else, is also handed to the
// system's log, as its line says it.
TEST_F(DiagnosticsFiles, ThatCannotBeOpenedAreRefusedAndErrorsAreReported) {
  const std::string missing = Path("missing/rate-service.log");
  const TResult<void> refused = OpenDiagnosticsFile(missing, Path("missing/old.log"), 1000, "\n");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.Message(), HasSubstr("cannot open " + missing + ": No such file or directory"));

  std::vector<std::string> reported;
  ReportErrorsTo([&](const std::string& line) { reported.push_back(line); });
  Log("a notice");
  LogWarning("a warning");
  LogError("cannot use the store: it is damaged");
  ReportErrorsTo(nullptr);
  LogError("not reported");
  EXPECT_EQ(reported, std::vector<std::string>{"cannot use the store: it is damaged"});
}
