// The updater's rounds on fixtures in the publishers' layouts, by files
// and a loopback server: a Polish day's table A fetched for its cross, a
// history address that answers 404 to every range counted as failing (on
// Linux, whose the loopback server is), and rounds at the moments of the
// schedule, whenever the updater started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "SourceFixtures.h"
#include "service/ServiceStatus.h"
#include "service/Updater.h"
#include "support/Eventually.h"
#include "support/ManualClock.h"
#include "support/StoreFixture.h"
#ifndef _WIN32
#include "UpstreamServer.h"
#endif

using namespace RateService;
using RateServiceTest::CetMoment;
using RateServiceTest::FixturePath;
using RateServiceTest::ReadText;
using RateServiceTest::TManualClock;
using RateServiceTest::WriteText;

namespace {

// Every source of the table with no address at all: a test gives some.
TSourceSettings NoSources() {
  TSourceSettings settings = DefaultSourceSettings();
  for (TSourceConfig& config : settings.Sources)
    for (std::string& url : config.Urls) url.clear();
  return settings;
}

void SetFeed(TSourceSettings& settings, const std::string& source, TFeed kind, const std::string& url) {
  for (TSourceConfig& config : settings.Sources)
    if (config.Source->Name == source)
      for (std::size_t feed = 0; feed < config.Urls.size(); ++feed)
        if (config.Source->Feeds[feed].Feed == kind) config.Urls[feed] = url;
}

// A document of the fixtures with its dates moved: a table B of another week.
std::string WithDate(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const TSourceStatus& StatusOf(const TServiceStatus& status, const std::string& source) {
  for (const TSourceStatus& entry : status.Sources)
    if (entry.Name == source) return entry;
  throw std::runtime_error("no source " + source);
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = RateServiceTest::FreshDirectory("updater");
    std::filesystem::create_directories(m_folder);
    m_store = RateServiceTest::OpenStore(m_folder + "/store");
    ASSERT_TRUE(m_store);
    m_book = std::make_unique<TRateBook>(*m_store, SourceNames(), TServing{DefaultSchedule(), &m_clock, true});
  }
  std::string Write(const std::string& name, const std::string& text) {
    WriteText(m_folder + "/" + name, text);
    return m_folder + "/" + name;
  }
  void Import(const std::string& source, const std::string& text) {
    const TResult<TRateDocument> parsed = SourceNamed(source)->Parse(text);
    ASSERT_TRUE(parsed) << parsed.Message();
    ASSERT_TRUE(m_store->Import(source, parsed.Value(), "", {}));
  }

  TManualClock m_clock{CetMoment("2022-05-13", "17:00")};
  std::string m_folder;
  std::unique_ptr<TRateStore> m_store;
  std::unique_ptr<TRateBook> m_book;
};

// Table B of Wednesday the 11th comes while the store holds table A of
// the 12th and 13th alone: the 11th's is asked of table A's range address,
// and table B is crossed with its euro.
TEST_F(UpdaterTest, APolishDaysTableAIsFetchedForItsCross) {
  const std::string tables = ReadText(FixturePath("nbp-a-2022-05-11-13.json"));
  const std::string tableB = ReadText(FixturePath("nbp-b-2022-05-11.json"));
  Import("nbp-a", "[" + tables.substr(tables.find("{\"table\":\"A\",\"no\":\"091/A")));  // the 12th and 13th
  Import("nbp-b", WithDate(WithDate(tableB, "2022-05-11", "2022-05-04"), "019/B", "018/B"));
  Import("ecb", ReadText(FixturePath("ecb-2022-05.xml")));
  // The range address as the API lays it out: {table}, {start}, {end}.
  Write("tables-A-2022-05-11-2022-05-11.json", "[" + tables.substr(1, tables.find(",{\"table\"") - 1) + "]");
  TSourceSettings settings = NoSources();
  SetFeed(settings, "nbp-b", TFeed::Latest, FixturePath("nbp-b-2022-05-11.json"));
  SetFeed(settings, "nbp-a", TFeed::Range, m_folder + "/tables-{table}-{start}-{end}.json");
  TUpdater updater(*m_store, *m_book, settings);
  ASSERT_TRUE(updater.UpdateDaily());
  const TResult<std::vector<std::string>> held = m_store->SourceDays("nbp-a", "2022-05-11", "2022-05-13");
  ASSERT_TRUE(held);
  EXPECT_EQ(held.Value(), (std::vector<std::string>{"2022-05-11", "2022-05-12", "2022-05-13"}));
  const std::optional<TMergedDay> merged = m_book->Merge("").Value();
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Crossings.at("nbp-b 2022-05-11").Through, "nbp-a 2022-05-11");
  EXPECT_FALSE(merged->Crossings.at("nbp-b 2022-05-11").StandIn);
}

#ifndef _WIN32
// The bank's API answers 404 to a range without a day; a history address
// that answers 404 to every range of weeks on which the bank published is
// not its API: the round fails and the status says so.
TEST_F(UpdaterTest, AHistoryAddressThatAnswers404ToEveryRangeIsFailing) {
  const std::string tables = ReadText(FixturePath("nbp-a-2022-05-11-13.json"));
  const std::string thirteenth = "[" + tables.substr(tables.find("{\"table\":\"A\",\"no\":\"092/A"));
  // The 13th, and a gap of three weeks before it since the 22nd of April.
  Import("nbp-a", WithDate(WithDate(thirteenth, "2022-05-13", "2022-04-22"), "092/A", "077/A"));
  RateServiceTest::TUpstreamServer server(m_folder);
  TSourceSettings settings = NoSources();
  SetFeed(settings, "nbp-a", TFeed::Latest, Write("latest-a.json", thirteenth));
  SetFeed(settings, "nbp-a", TFeed::Range, server.Base() + "/no-such-api/{table}/{start}/{end}/");
  TUpdater updater(*m_store, *m_book, settings);
  EXPECT_FALSE(updater.UpdateDaily());
  EXPECT_EQ(StatusOf(ReadStatus(*m_store, m_book->Serving()), "nbp-a").Result, TFetchResult::Failed);

  // A gap of two days that the API answers with 404 too (days the calendar
  // did not know the bank was closed) is no failure: Tuesday and Wednesday
  // between a Monday held and Thursday's latest table.
  const std::string thursday = WithDate(WithDate(thirteenth, "2022-05-13", "2022-05-12"), "092/A", "091/A");
  Import("nbp-a", WithDate(WithDate(thirteenth, "2022-05-13", "2022-05-09"), "092/A", "088/A"));
  TSourceSettings holiday = settings;
  SetFeed(holiday, "nbp-a", TFeed::Latest, Write("latest-a.json", thursday));
  TUpdater afterHoliday(*m_store, *m_book, holiday);
  EXPECT_TRUE(afterHoliday.UpdateDaily());
  EXPECT_EQ(StatusOf(ReadStatus(*m_store, m_book->Serving()), "nbp-a").Result, TFetchResult::NotModified);
}
#endif

// Rounds come at the moments of the schedule: at the euro rates'
// publication time and 1, 2, 4, ... minutes after it while the day is not
// held, then on the multiples of the refresh interval; never at a time
// counted from the start.
TEST_F(UpdaterTest, RoundsFollowThePublicationSchedule) {
  const std::string history = ReadText(FixturePath("ecb-2022-05.xml"));
  const std::size_t twelfth = history.find("\t\t<Cube time='2022-05-12'>");
  const std::string withoutFriday = history.substr(0, history.find("\t\t<Cube time='2022-05-13'>")) + history.substr(twelfth);
  Import("ecb", withoutFriday);
  TSourceSettings settings = NoSources();
  const std::string daily = Write("daily.xml", withoutFriday);
  SetFeed(settings, "ecb", TFeed::Latest, daily);
  TUpdater updater(*m_store, *m_book, settings);
  const auto next = [&](const char* began) { return updater.NextRound(CetMoment("2022-05-13", began), 3600); };
  EXPECT_EQ(next("15:10"), CetMoment("2022-05-13", "16:00"));     // the publication time
  EXPECT_EQ(next("16:00"), CetMoment("2022-05-13", "16:01"));
  EXPECT_EQ(next("16:01:30"), CetMoment("2022-05-13", "16:02"));
  EXPECT_EQ(next("16:02"), CetMoment("2022-05-13", "16:04"));
  EXPECT_EQ(next("16:33"), CetMoment("2022-05-13", "17:00"));     // then every hour, on the hour
  EXPECT_EQ(updater.NextRound(CetMoment("2022-05-13", "16:33"), 600), CetMoment("2022-05-13", "16:40"));
  Import("ecb", history);  // the 13th held: the next is tomorrow's, after the weekend
  EXPECT_EQ(next("16:05"), CetMoment("2022-05-13", "17:00"));

  // Started at 16:00:30, with the 13th not published yet: its first round
  // at once, the next at 16:01 and 16:02, as the clock says.
  WriteText(daily, withoutFriday);
  std::unique_ptr<TRateStore> fresh = RateServiceTest::OpenStore(m_folder + "/fresh");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->Import("ecb", SourceNamed("ecb")->Parse(withoutFriday).Value(), "", {}));
  TRateBook book(*fresh, SourceNames(), TServing{DefaultSchedule(), &m_clock, true});
  m_clock.Set(CetMoment("2022-05-13", "16:00:30"));
  TUpdater running(*fresh, book, settings);
  const auto lastFetch = [&] { return StatusOf(ReadStatus(*fresh, book.Serving()), "ecb").LastFetch; };
  running.Start(3600);
  EXPECT_TRUE(TestWait::WaitUntil([&] { return lastFetch() == CetMoment("2022-05-13", "16:00:30"); }));
  m_clock.Set(CetMoment("2022-05-13", "16:01:10"));
  EXPECT_TRUE(TestWait::WaitUntil([&] { return lastFetch() == CetMoment("2022-05-13", "16:01:10"); }));
  // Published at 16:01:30: the round at 16:02 brings it.
  WriteText(daily, history);
  m_clock.Set(CetMoment("2022-05-13", "16:01:50"));
  m_clock.Set(CetMoment("2022-05-13", "16:02"));
  EXPECT_TRUE(TestWait::WaitUntil([&] {
    const TResult<std::optional<std::string>> latest = fresh->SourceDayOnOrBefore("ecb", "");
    return latest && latest.Value() == std::optional<std::string>("2022-05-13");
  }));
  running.Stop();  // the round's end: its fetch noted
  EXPECT_EQ(lastFetch(), CetMoment("2022-05-13", "16:02"));
}

}  // namespace
