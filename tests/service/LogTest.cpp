// The request log's file in both builds: appended to (what it held stays),
// its lines held until the writer starts, moved away under the service and
// opened anew under its name, as a rotation does (on Windows the file is
// shared for that), a failed opening leaving the log where it was, and the
// check a start makes, which makes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
