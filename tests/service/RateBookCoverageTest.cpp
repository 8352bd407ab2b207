// How many of the handheld's 166 currencies a current day holds with the
// default sources (the euro rates, the Polish tables A and B and gold
// price), read from files in their published layouts through the updater
// into a store, and where each value comes from; and that the operator's
// manual's table of the 166 says the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "SourceFixtures.h"
#include "conduit/Currencies.h"
#include "service/RateBook.h"
#include "service/Updater.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::FixturePath;

namespace {

// The default sources with their latest documents from the fixtures and
// nothing else: no history, no gap to fill.
TSourceSettings FixtureSources() {
  const std::map<std::string, std::string> latest = {
      {"ecb", "ecb-daily.xml"}, {"nbp-a", "nbp-a.json"}, {"nbp-b", "nbp-b.json"}, {"nbp-gold", "nbp-gold.json"}};
  TSourceSettings settings = DefaultSourceSettings();
  for (TSourceConfig& config : settings.Sources)
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed) {
      const auto file = latest.find(config.Source->Name);
      const bool given = file != latest.end() && config.Source->Feeds[feed].Feed == TFeed::Latest;
      config.Urls[feed] = given ? FixturePath(file->second) : "";
    }
  return settings;
}

// The operator's manual's table of the 166: each code with what its row
// says it is served from.
std::map<std::string, std::string> ManualTable() {
  const char* source = std::getenv("TARVO_SOURCE_DIR");
  std::ifstream file(std::string(source ? source : ".") + "/docs/rate-service.md");
  std::map<std::string, std::string> rows;
  const std::regex row(R"(^\| `([A-Z]{3})` \| [^|]+ \| (.+) \|$)");
  std::smatch match;
  for (std::string line; std::getline(file, line);)
    if (std::regex_match(line, match, row)) rows[match[1]] = match[2];
  return rows;
}

// What the manual calls an origin.
std::string OriginWords(const std::string& origin) {
  static const std::map<std::string, std::string> words = {
      {"ecb", "euro reference rates"}, {"nbp-a", "table A"}, {"nbp-b", "table B"}, {"nbp-gold", "gold price"}};
  if (origin.rfind("parity to ", 0) == 0) return "fixed to " + origin.substr(10);
  if (origin == "succession") return "successor";
  const auto source = words.find(origin.substr(0, origin.find(' ')));
  return source == words.end() ? "?" : source->second;
}

TEST(Coverage, ACurrentDayWithTheDefaultSourcesHoldsAllButFive) {
  std::unique_ptr<TRateStore> store = RateServiceTest::OpenStore(RateServiceTest::FreshDirectory("coverage"));
  ASSERT_TRUE(store);
  TRateBook book(*store, SourceNames());
  TUpdater updater(*store, book, FixtureSources());
  ASSERT_TRUE(updater.UpdateDaily());
  const TResult<std::optional<TMergedDay>> merged = book.Merge("");
  ASSERT_TRUE(merged) << merged.Message();
  ASSERT_TRUE(merged.Value());
  const TMergedDay& day = *merged.Value();
  EXPECT_EQ(day.Day, "2024-05-21");

  std::set<std::string> missing;
  std::map<std::string, std::string> originOf;
  for (const char* code : CurrencyCodes) {
    const auto rate = day.Rates.find(code);
    if (rate == day.Rates.end()) {
      missing.insert(code);
      continue;
    }
    EXPECT_GT(rate->second, 0) << code;
    const std::string& origin = day.Origins.at(code);
    // A named source and the day of its value, a parity, or a succession.
    // (std::regex: GoogleTest's own on Windows knows no alternatives.)
    static const std::regex known("(ecb|nbp-a|nbp-b|nbp-gold) 2024-05-(15|21)|parity to [A-Z]{3}|succession");
    EXPECT_TRUE(std::regex_match(origin, known)) << code << ": " << origin;
    originOf[code] = origin;
  }
  const std::size_t served = CurrencyCount - missing.size();
  std::cout << "served " << served << " of " << CurrencyCount << "; not served:";
  for (const std::string& code : missing) std::cout << ' ' << code;
  std::cout << '\n';
  EXPECT_GE(served, 161u);
  EXPECT_EQ(missing, (std::set<std::string>{"KPW", "XAG", "XPD", "XPT", "ZWD"}));

  // The manual's table: every code once, those not served said so, and the
  // others served from what it names.
  const std::map<std::string, std::string> manual = ManualTable();
  EXPECT_EQ(manual.size(), static_cast<std::size_t>(CurrencyCount));
  for (const char* code : CurrencyCodes) {
    SCOPED_TRACE(code);
    const auto row = manual.find(code);
    ASSERT_NE(row, manual.end()) << "no row in the manual's table";
    if (missing.count(code)) {
      EXPECT_THAT(row->second, ::testing::StartsWith("not served"));
    } else {
      EXPECT_THAT(row->second, ::testing::HasSubstr(OriginWords(originOf[code]))) << originOf[code];
    }
  }
}

}  // namespace
