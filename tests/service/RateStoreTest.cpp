#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "service/RateStore.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::FreshDirectory;
using RateServiceTest::OpenStore;

namespace {

TRateDocument Document(std::initializer_list<TDayRates> days) { return TRateDocument{days}; }

// The value of a store read that must succeed.
template <class T>
T Read(TResult<T> result) {
  EXPECT_TRUE(result) << result.Message();
  return result ? std::move(result).Value() : T();
}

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
  auto store = OpenStore(FreshDirectory("lookup"));
  ASSERT_TRUE(store);
  EXPECT_FALSE(Read(store->DayOnOrBefore("")));  // nothing held yet
  const TResult<void> imported = store->Import("ecb", History(), "", {});
  ASSERT_TRUE(imported) << imported.Message();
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
    const auto day = Read(store->DayOnOrBefore(test.Asked));
    if (test.Day) EXPECT_EQ(day.value_or("none"), test.Day) << test.Asked;
    else EXPECT_FALSE(day) << test.Asked << " gave " << *day;
  }
}

TEST(RateStore, KeepsEverythingAcrossARestart) {
  const std::string directory = FreshDirectory("restart");
  {
    auto store = OpenStore(directory);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Import("ecb", History(), "file:///history.xml", {"\"v1\"", "Wed, 05 Mar 2003 15:00:00 GMT"}));
    ASSERT_TRUE(store->SetSetting("history imported", "yes"));
  }
  auto store = OpenStore(directory);
  ASSERT_TRUE(store);
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  const auto days = Read(store->Day("2003-03-05"));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].Source, "ecb");
  EXPECT_EQ(days[0].Base, "EUR");
  EXPECT_DOUBLE_EQ(days[0].Rates.at("JPY"), 127.32);
  EXPECT_EQ(Read(store->Validators("file:///history.xml")).ETag, "\"v1\"");
  EXPECT_EQ(Read(store->Validators("file:///history.xml")).LastModified, "Wed, 05 Mar 2003 15:00:00 GMT");
  EXPECT_EQ(Read(store->Setting("history imported")), "yes");
  EXPECT_EQ(Read(store->Setting("never set")), "");
}

TEST(RateStore, ADayImportedAgainReplacesThatSourcesRowsOnly) {
  auto store = OpenStore(FreshDirectory("replace"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "", {}));
  ASSERT_TRUE(store->Import("json", Document({{"2003-03-05", "USD", {{"EUR", 0.92}, {"XAU", 0.0028}}}}), "", {}));
  ASSERT_TRUE(store->Import("ecb", Document({{"2003-03-05", "EUR", {{"USD", 1.0850}}}}), "", {}));
  const auto days = Read(store->Day("2003-03-05"));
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
  EXPECT_EQ(Read(store->SourceDays("ecb", "2003-03-01", "2003-03-07")),
            (std::vector<std::string>{"2003-03-05", "2003-03-06", "2003-03-07"}));
}

TEST(RateStore, AFailedImportKeepsNoneOfItsDays) {
  auto store = OpenStore(FreshDirectory("failed"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Import("ecb", History(), "file:///history.xml", {"\"v1\"", ""}));
  const TResult<void> failed = store->ImportDays(
      "ecb",
      [](const TRateStore::TDayStore& keep) -> TResult<void> {
        TARVO_TRY(keep({"2003-03-11", "EUR", {{"USD", 1.2}}}));
        TARVO_TRY(keep({"2003-03-05", "EUR", {{"USD", 9.9}}}));
        return Failure("the third day is broken");
      },
      "file:///history.xml", {"\"v2\"", ""});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.Message(), "the third day is broken");
  EXPECT_EQ(Read(store->DayOnOrBefore("")).value_or(""), "2003-03-10");
  EXPECT_DOUBLE_EQ(Read(store->Day("2003-03-05")).at(0).Rates.at("USD"), 1.0849);
  EXPECT_EQ(Read(store->Validators("file:///history.xml")).ETag, "\"v1\"");
}

TEST(RateStore, AStoreThatCannotBeCreatedSaysWhy) {
  const TResult<std::unique_ptr<TRateStore>> store = TRateStore::Open("/proc/no-such-place/rates");
  ASSERT_FALSE(store);
  EXPECT_THAT(store.Message(), ::testing::HasSubstr("/proc/no-such-place/rates"));
}
