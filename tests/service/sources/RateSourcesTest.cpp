// The table of rate sources: every row complete, and names that the store,
// the command line and the day feeds can rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "service/sources/RateSources.h"

using namespace RateService;

namespace {

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

TEST(RateSources, EveryRowIsComplete) {
  std::set<std::string> names, options;
  for (const TRateSource& source : RateSources()) {
    SCOPED_TRACE(source.Name);
    EXPECT_TRUE(IsPlainName(source.Name));
    EXPECT_TRUE(names.insert(source.Name).second) << "a second source of that name";
    EXPECT_NE(source.Parse, nullptr);
    EXPECT_TRUE(source.RhythmDays >= 1 && source.RhythmDays <= 31) << source.RhythmDays;
    ASSERT_FALSE(source.Feeds.empty());
    bool fetchedEveryRound = false;
    for (const TFeedRow& feed : source.Feeds) {
      SCOPED_TRACE(feed.Option);
      EXPECT_TRUE(IsPlainName(feed.Option));
      EXPECT_TRUE(options.insert(feed.Option).second) << "a second option of that name";
      EXPECT_TRUE(feed.Value && *feed.Value && feed.Help && *feed.Help);
      ASSERT_NE(feed.Default, nullptr);
      const std::string address = feed.Default;
      if (feed.Feed == TFeed::Day && !address.empty()) {
        EXPECT_NE(address.find(DayPlaceholder), std::string::npos);
      }
      fetchedEveryRound = fetchedEveryRound || feed.Feed == TFeed::Latest;
    }
    EXPECT_TRUE(fetchedEveryRound) << "no feed fetched every round";
    if (source.Key.Option) {
      EXPECT_TRUE(IsPlainName(source.Key.Option));
      EXPECT_TRUE(options.insert(source.Key.Option).second) << "a second option of that name";
      EXPECT_TRUE(source.Key.Help && *source.Key.Help);
    }
  }
}

TEST(RateSources, ThePrimaryIsTheEuroReferenceRatesAndOpensTheOrder) {
  // Stored rows carry the names: a source renamed would lose its days.
  const std::vector<std::string> names = SourceNames();
  ASSERT_EQ(names.size(), RateSources().size());
  EXPECT_EQ(names.front(), "ecb");
  EXPECT_NE(std::find(names.begin(), names.end(), "json"), names.end());
  EXPECT_EQ(&PrimarySource(), &RateSources().front());
  for (const TFeedRow& feed : PrimarySource().Feeds) EXPECT_STRNE(feed.Default, "") << feed.Option;
}

}  // namespace
