#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/RateStore.h"

using namespace RateService;

namespace {

std::string FreshDirectory(const char* name) {
  const char* root = std::getenv("TARVO_TEST_TMP");
  std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / name;
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory.parent_path());
  return directory.string();
}

TRateDocument Document(std::initializer_list<TDayRates> days) { return TRateDocument{days}; }

// Wednesday 5 March, Thursday 6, Friday 7 and Monday 10 March 2003, and
// the days around Christmas 2002 (no rates on the 25th and 26th).
TRateDocument History() {
  return Document({{"2002-12-24", "EUR", {{"USD", 1.03}}},
                   {"2002-12-27", "EUR", {{"USD", 1.04}}},
                   {"2003-03-05", "EUR", {{"USD", 1.0849}, {"JPY", 127.32}}},
                   {"2003-03-06", "EUR", {{"USD", 1.0898}}},
                   {"2003-03-07", "EUR", {{"USD", 1.0993}}},
                   {"2003-03-10", "EUR", {{"USD", 1.1000}}}});
}

}  // namespace

TEST(RateStore, FindsTheLatestDayOnOrBeforeADate) {
  std::string error;
  auto store = TRateStore::Open(FreshDirectory("lookup"), error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(store->DayOnOrBefore(""));  // nothing held yet
  ASSERT_TRUE(store->Import("ecb", History(), "", {}, error)) << error;
  const struct {
    const char* Asked;
    const char* Day;  // null: none
  } cases[] = {
      {"2003-03-05", "2003-03-05"},  // a weekday
      {"2003-03-09", "2003-03-07"},  // a Sunday: the Friday before
      {"2002-12-26", "2002-12-24"},  // a holiday gap
      {"2002-12-23", nullptr},       // before the first day
      {"2107-12-31", "2003-03-10"},  // far in the future
      {"", "2003-03-10"},            // the latest
  };
  for (const auto& test : cases) {
    const auto day = store->DayOnOrBefore(test.Asked);
    if (test.Day) EXPECT_EQ(day.value_or("none"), test.Day) << test.Asked;
    else EXPECT_FALSE(day) << test.Asked << " gave " << *day;
  }
}

TEST(RateStore, KeepsEverythingAcrossARestart) {
  const std::string directory = FreshDirectory("restart");
  std::string error;
  {
    auto store = TRateStore::Open(directory, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Import("ecb", History(), "file:///history.xml", {"\"v1\"", "Wed, 05 Mar 2003 15:00:00 GMT"},
                              error));
    store->SetSetting("history imported", "yes");
  }
  auto store = TRateStore::Open(directory, error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->DayOnOrBefore("").value_or(""), "2003-03-10");
  const auto days = store->Day("2003-03-05");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].Source, "ecb");
  EXPECT_EQ(days[0].Base, "EUR");
  EXPECT_DOUBLE_EQ(days[0].Rates.at("JPY"), 127.32);
  EXPECT_EQ(store->Validators("file:///history.xml").ETag, "\"v1\"");
  EXPECT_EQ(store->Validators("file:///history.xml").LastModified, "Wed, 05 Mar 2003 15:00:00 GMT");
  EXPECT_EQ(store->Setting("history imported"), "yes");
}

TEST(RateStore, ADayImportedAgainReplacesThatSourcesRowsOnly) {
  std::string error;
  auto store = TRateStore::Open(FreshDirectory("replace"), error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Import("ecb", History(), "", {}, error));
  ASSERT_TRUE(store->Import("json", Document({{"2003-03-05", "USD", {{"EUR", 0.92}, {"XAU", 0.0028}}}}), "", {}, error));
  ASSERT_TRUE(store->Import("ecb", Document({{"2003-03-05", "EUR", {{"USD", 1.0850}}}}), "", {}, error));
  const auto days = store->Day("2003-03-05");
  ASSERT_EQ(days.size(), 2u);
  for (const TStoredDay& day : days) {
    if (day.Source == "ecb") {
      EXPECT_DOUBLE_EQ(day.Rates.at("USD"), 1.0850);
      EXPECT_EQ(day.Rates.count("JPY"), 0u);  // the corrected document no longer has it
    } else {
      EXPECT_EQ(day.Base, "USD");
      EXPECT_DOUBLE_EQ(day.Rates.at("XAU"), 0.0028);
    }
  }
  EXPECT_EQ(store->SourceDays("ecb", "2003-03-01", "2003-03-07"),
            (std::vector<std::string>{"2003-03-05", "2003-03-06", "2003-03-07"}));
}

TEST(RateStore, AStoreThatCannotBeCreatedSaysWhy) {
  std::string error;
  EXPECT_FALSE(TRateStore::Open("/proc/no-such-place/rates", error));
  EXPECT_NE(error.find("/proc/no-such-place/rates"), std::string::npos) << error;
}
