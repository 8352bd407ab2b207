// Fetching from files, by path and by file:// URL: their validators are
// their size and modification time, as a web server's would be. Both
// builds: the Windows one reads them through its own system calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utime.h>

#include <filesystem>

#include "FetchAttempt.h"
#include "SourceFixtures.h"
#include "service/sources/Fetch.h"

using namespace RateService;
using namespace RateServiceTest;

namespace {

// Gives each test its own fresh folder with a copy of the daily fixture. SetUp runs before every
// test, so what one test writes or redates never reaches the next.
class FetchingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = TestFolder() + "/files";
    // Clears leftovers of an earlier run first; the cases for missing.xml rely on that file not
    // being there.
    std::filesystem::remove_all(Root);
    std::filesystem::create_directories(Root);
    Daily = ReadText(FixturePath("ecb-daily.xml"));
    WriteText(Root + "/ecb-daily.xml", Daily);
  }
  std::string Root, Daily;
};

}  // namespace

TEST_F(FetchingFiles, FilesByPathAndUrl) {
  const std::string path = Root + "/ecb-daily.xml";
  for (const std::string& source : {path, "file://" + path, "file://localhost" + path}) {
    const TAttempt result = Try(source, {}, {});
    ASSERT_EQ(result.Outcome, TAttempt::Fetched) << source << ": " << result.Error;
    EXPECT_EQ(result.Body, Daily);
  }
  // The daily file is well over 100 bytes, so the same path that was just fetched now fails
  // through the limit alone.
  TFetchOptions small;
  small.MaxBytes = 100;
  const struct {
    std::string Source;
    TFetchOptions Options;
    const char* Reason;
  } failures[] = {
      {Root + "/missing.xml", {}, "No such file or directory"},
      {"file://" + Root + "/missing.xml", {}, "No such file or directory"},
      {Root, {}, "folder"},
      {path, small, "larger than 100 bytes"},
      {"file://otherhost" + path, {}, "not a local file URL"},
  };
  for (const auto& f : failures) {
    const TAttempt result = Try(f.Source, {}, f.Options);
    EXPECT_EQ(result.Outcome, TAttempt::Failed) << f.Source;
    EXPECT_THAT(result.Error, ::testing::HasSubstr(f.Reason)) << f.Source << ": " << result.Error;
  }
}

TEST_F(FetchingFiles, FileUnchangedIsNotModified) {
  const std::string path = Root + "/changing.xml";
  WriteText(path, Daily);
  const TAttempt first = Try(path, {}, {});
  ASSERT_EQ(first.Outcome, TAttempt::Fetched) << first.Error;
  // The state came from a fetch by path and is used here with the URL: the validators belong to
  // the file and not to the way it was named.
  EXPECT_EQ(Try("file://" + path, first.State, {}).Outcome, TAttempt::NotModified);
  // One more byte changes the size, so the ETag differs even when both writes get the same
  // modification time.
  WriteText(path, Daily + "\n");
  const TAttempt changed = Try(path, first.State, {});
  ASSERT_EQ(changed.Outcome, TAttempt::Fetched) << changed.Error;
  EXPECT_EQ(changed.Body, Daily + "\n");
  EXPECT_NE(changed.State.ETag, first.State.ETag);
}

TEST_F(FetchingFiles, ValidatorsAreTheSizeAndTheTimeAsAWebServerGivesThem) {
  const std::string path = Root + "/dated.xml";
  WriteText(path, "12345");
  utimbuf stamp{};
  stamp.actime = stamp.modtime = 1716253323;  // Tuesday 2024-05-21 01:02:03 UTC
  ASSERT_EQ(utime(path.c_str(), &stamp), 0);
  const TAttempt fetched = Try(path, {}, {});
  ASSERT_EQ(fetched.Outcome, TAttempt::Fetched) << fetched.Error;
  // The parts are the size, 5 for "12345", and the time set above. utime sets whole seconds, so
  // the ".0" is certain. The quotes belong to the ETag, as in HTTP.
  EXPECT_EQ(fetched.State.ETag, "\"5-1716253323.0\"");
  EXPECT_EQ(fetched.State.LastModified, "Tue, 21 May 2024 01:02:03 GMT");
}
