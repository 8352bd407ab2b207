// The table of rate sources: every row complete, and names that the store,
// the command line and the day feeds can rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "service/sources/Calendar.h"
#include "service/sources/RateSources.h"

using namespace RateService;

namespace {

// Passes lower-case ASCII letters, digits and hyphens: "nbp-a" is plain, while "NBP", "nbp_a" and
// the empty name are not.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

TEST(RateSources, EveryRowIsComplete) {
  // Both sets outlive the loop over the rows, so a repeat is caught however far apart two rows
  // stand.
  std::set<std::string> names, keyOptions;
  std::map<std::string, const TFeedRow*> feedOptions;  // an option shared in a family is one feed to its user
  std::map<std::string, std::string> familyOf;
  for (const TRateSource& source : RateSources()) {
    SCOPED_TRACE(source.Name);
    EXPECT_TRUE(IsPlainName(source.Name));
    EXPECT_TRUE(names.insert(source.Name).second) << "a second source of that name";
    EXPECT_NE(source.Parse, nullptr);
    EXPECT_TRUE(source.RhythmDays >= 1 && source.RhythmDays <= 31) << source.RhythmDays;
    EXPECT_GE(source.MinCodes, 1u);
    ASSERT_FALSE(source.Feeds.empty());
    bool fetchedEveryRound = false;
    for (const TFeedRow& feed : source.Feeds) {
      SCOPED_TRACE(feed.Option);
      EXPECT_TRUE(IsPlainName(feed.Option));
      EXPECT_TRUE(feed.Value && *feed.Value && feed.Help && *feed.Help);
      // An empty default is allowed here but a null one ends the test, because the address below
      // is built from it as a std::string.
      ASSERT_NE(feed.Default, nullptr);
      // When the option is already known, emplace adds nothing and first stays on the earlier
      // row's feed, which the checks below compare with this one.
      const auto [first, added] = feedOptions.emplace(feed.Option, &feed);
      if (!added) {
        // Shared by rows of one family only, and alike in all but its table.
        EXPECT_TRUE(source.Family && familyOf[feed.Option] == source.Family) << "a second option of that name";
        // Wrapped in std::string so that the texts are compared, not the addresses of the
        // literals.
        EXPECT_TRUE(first->second->Feed == feed.Feed && std::string(first->second->Default) == feed.Default &&
                    std::string(first->second->Help) == feed.Help && std::string(first->second->Value) == feed.Value);
        EXPECT_STRNE(first->second->Table, feed.Table);
      }
      // Set only after the check above, which needs the family of the earlier row. A row without a
      // family leaves "", which no plain family name equals.
      familyOf[feed.Option] = source.Family ? source.Family : "";
      const std::string address = feed.Default;
      // A day feed may come without a default address; a range feed may not, as an empty one fails
      // the placeholder checks below.
      if (feed.Feed == TFeed::Day && !address.empty()) {
        EXPECT_THAT(address, ::testing::HasSubstr(DayPlaceholder));
      }
      if (feed.Feed == TFeed::Range) {
        EXPECT_TRUE(DayNumber(feed.Since)) << feed.Since;
        EXPECT_GE(feed.MaxRangeDays, 1u);
        for (const std::string_view placeholder : {RangeStartPlaceholder, RangeEndPlaceholder})
          EXPECT_THAT(address, ::testing::HasSubstr(placeholder)) << placeholder;
        // Holds both ways: a table needs its placeholder in the address, and a placeholder needs a
        // table to fill it.
        EXPECT_EQ(address.find(TablePlaceholder) != std::string::npos, *feed.Table != 0);
      }
      fetchedEveryRound = fetchedEveryRound || feed.Feed == TFeed::Latest;
    }
    EXPECT_TRUE(fetchedEveryRound) << "no feed fetched every round";
    if (source.Key.Option) {
      EXPECT_TRUE(IsPlainName(source.Key.Option));
      // Unlike a feed's option, a key's option may not be shared, even within a family.
      EXPECT_TRUE(keyOptions.insert(source.Key.Option).second) << "a second option of that name";
      EXPECT_TRUE(source.Key.Help && *source.Key.Help);
    }
    if (source.Family) {
      EXPECT_TRUE(IsPlainName(source.Family));
    }
  }
  // Waits until all rows are read, since a clash may lie with a later row. An option "ecb", for
  // example, rules out a source named "no-ecb".
  for (const auto& [option, family] : familyOf) {
    EXPECT_FALSE(keyOptions.count(option)) << option;
    EXPECT_FALSE(names.count("no-" + option)) << option;
  }
}

TEST(RateSources, ThePrimaryIsTheEuroReferenceRatesAndOpensTheOrder) {
  // Stored rows carry the names: a source renamed would lose its days.
  const std::vector<std::string> names = SourceNames();
  ASSERT_EQ(names.size(), RateSources().size());
  EXPECT_EQ(names.front(), "ecb");
  EXPECT_NE(std::find(names.begin(), names.end(), "json"), names.end());
  // Compares addresses: the primary is the first row of the table itself, not a copy.
  EXPECT_EQ(&PrimarySource(), &RateSources().front());
  // Other rows may leave a default address empty, the primary may not.
  for (const TFeedRow& feed : PrimarySource().Feeds) EXPECT_STRNE(feed.Default, "") << feed.Option;
  EXPECT_EQ(SourceNamed("ecb"), &PrimarySource());
  EXPECT_EQ(SourceNamed("none"), nullptr);
}

TEST(RateSources, ThePolishTablesFollowTheirPublishedRhythm) {
  // Table B comes out once a week: its values count for eight days.
  for (const auto& [name, rhythm] : {std::pair{"nbp-a", 4u}, std::pair{"nbp-b", 8u}, std::pair{"nbp-gold", 4u}}) {
    const TRateSource* source = SourceNamed(name);
    // Ends the test on an unknown name before the pointer is used, which also covers the lookup
    // after the loop.
    ASSERT_NE(source, nullptr) << name;
    EXPECT_EQ(source->RhythmDays, rhythm) << name;
    EXPECT_STREQ(source->Family, "nbp");
    EXPECT_STREQ(source->ImpliedBase, "PLN");
  }
  EXPECT_EQ(SourceNamed("nbp-gold")->MinCodes, 1u);
}

}  // namespace
