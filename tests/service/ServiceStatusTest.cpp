#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/Metrics.h"
#include "service/RateAnswer.h"
#include "service/ServiceStatus.h"
#include "service/sources/RateSources.h"
#include "support/ManualClock.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::FreshDirectory;
using RateServiceTest::CetMoment;
using RateServiceTest::OpenStore;

namespace {

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_store = OpenStore(FreshDirectory("status"));
    ASSERT_TRUE(m_store);
    m_book = std::make_unique<TRateBook>(*m_store, SourceNames());
    m_context.Book = m_book.get();
    m_context.ClientCodes = {"10473-CONDUIT2-58210"};
    m_context.Store = m_store.get();
    m_context.Metrics = &m_metrics;
    m_context.Version = "3.02";
  }
  void Import(const std::string& source, const TRateDocument& document) {
    const TResult<void> imported = m_store->Import(source, document, "", {});
    ASSERT_TRUE(imported) << imported.Message();
  }

  std::unique_ptr<TRateStore> m_store;
  std::unique_ptr<TRateBook> m_book;
  TMetrics m_metrics;
  TAnswerContext m_context;
};

}  // namespace

TEST_F(StatusTest, AnEmptyStoreIsNotHealthyAndSaysWhy) {
  const TServiceStatus status = ReadStatus(*m_store, m_book->Serving());
  EXPECT_FALSE(status.Healthy);
  EXPECT_EQ(status.Problem, "the store holds no day yet");
  const TAnswer answer = Answer(m_context, "GET", "/status", std::nullopt);
  EXPECT_EQ(answer.Status, 503);
  const nlohmann::json page = nlohmann::json::parse(*answer.Body);
  EXPECT_EQ(page["healthy"], false);
  EXPECT_EQ(page["days_held"], 0);
  EXPECT_TRUE(page["latest_day"].is_null());
  ASSERT_EQ(page["sources"].size(), RateSources().size());
  EXPECT_TRUE(page["sources"][0]["last_fetch"].is_null());

  // For a browser, the same page in a web page that says what it means,
  // long enough for Internet Explorer to show a 503's own page.
  const TAnswer shown = Answer(m_context, "GET", "/status", std::nullopt, true);
  EXPECT_EQ(shown.Status, 503);
  EXPECT_STREQ(shown.ContentType, "text/html; charset=utf-8");
  EXPECT_NE(shown.Body->find("<title>TarvoPalm rate service</title>"), std::string::npos);
  EXPECT_NE(shown.Body->find("a HotSync gets an HTTP error, 503"), std::string::npos);
  EXPECT_NE(shown.Body->find("the store holds no day yet"), std::string::npos);
  EXPECT_GT(shown.Body->size(), 512u);
}

// Days, first and latest day across sources, each source's latest day and
// its last fetch as the updater noted it; the same page in origin and
// absolute form, without a client code.
TEST_F(StatusTest, ThePageTellsWhatTheStoreHoldsAndHowEachSourceFared) {
  Import("ecb", {{{"2003-03-05", "EUR", {{"USD", 1.08}}}, {"2003-03-07", "EUR", {{"USD", 1.09}}}}});
  Import("json", {{{"2003-03-06", "USD", {{"EUR", 0.92}}}}});
  ASSERT_TRUE(RecordFetch(*m_store, "ecb", TFetchResult::NotModified, 1718377331));
  ASSERT_TRUE(RecordFetch(*m_store, "json", TFetchResult::Failed, 1718377332));
  ASSERT_TRUE(m_store->SetSetting("last fetch: ecb-old", "garbage"));  // not a source of the table: not shown

  for (const char* target : {"/status", "http://rates.example.com/status", "/status?verbose"}) {
    SCOPED_TRACE(target);
    const TAnswer answer = Answer(m_context, "GET", target, std::nullopt);
    ASSERT_EQ(answer.Status, 200);
    EXPECT_STREQ(answer.ContentType, "application/json");
    const nlohmann::json page = nlohmann::json::parse(*answer.Body);
    EXPECT_EQ(page["version"], "3.02");
    EXPECT_EQ(page["healthy"], true);
    EXPECT_FALSE(page.contains("problem"));
    EXPECT_EQ(page["days_held"], 3);
    EXPECT_EQ(page["first_day"], "2003-03-05");
    EXPECT_EQ(page["latest_day"], "2003-03-07");
    // Every source of the table, in its order: the JSON source is the last.
    ASSERT_EQ(page["sources"].size(), RateSources().size());
    EXPECT_EQ(page["sources"][0], nlohmann::json::parse(R"({"name": "ecb", "last_fetch": "2024-06-14T15:02:11Z",
                                                            "result": "not modified", "latest_day": "2003-03-07",
                                                            "in_current_answer": []})"));
    const nlohmann::json& json = page["sources"].back();
    EXPECT_EQ(json["name"], "json");
    EXPECT_EQ(json["result"], "failed");
    EXPECT_EQ(json["latest_day"], "2003-03-06");
  }
}

TEST_F(StatusTest, AFetchNoteThatCannotBeReadShowsAsNoFetch) {
  for (const char* note : {"", "soon imported", "1718377331", "1718377331 exploded", "-5 imported", " imported",
                           "+5 imported", "99999999999999999999 imported", "17e8 imported"}) {
    ASSERT_TRUE(m_store->SetSetting("last fetch: ecb", note));
    const TServiceStatus status = ReadStatus(*m_store, m_book->Serving());
    EXPECT_FALSE(status.Sources[0].LastFetch) << "'" << note << "'";
    EXPECT_FALSE(status.Sources[0].Result) << "'" << note << "'";
  }
}

// The counters as the text format has them: a histogram's buckets count
// cumulatively, a value on a bound falls in that bucket, every source and
// result is there from the start.
TEST_F(StatusTest, MetricsCountRequestsFetchesAndLatency) {
  Import("ecb", {{{"2024-06-14", "EUR", {{"USD", 1.07}}}}});
  m_metrics.CountRequest(200, 0.0005);
  m_metrics.CountRequest(200, 0.003);
  m_metrics.CountRequest(404, 30);
  m_metrics.CountFetch("ecb", TFetchResult::Imported);
  const TAnswer answer = Answer(m_context, "GET", "/metrics", std::nullopt);
  ASSERT_EQ(answer.Status, 200);
  EXPECT_STREQ(answer.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = *answer.Body;
  for (const char* line : {"rate_service_requests_total{code=\"200\"} 2\n",
                           "rate_service_requests_total{code=\"404\"} 1\n",
                           "rate_service_request_duration_seconds_bucket{le=\"0.0005\"} 1\n",
                           "rate_service_request_duration_seconds_bucket{le=\"0.0025\"} 1\n",
                           "rate_service_request_duration_seconds_bucket{le=\"0.005\"} 2\n",
                           "rate_service_request_duration_seconds_bucket{le=\"10\"} 2\n",
                           "rate_service_request_duration_seconds_bucket{le=\"+Inf\"} 3\n",
                           "rate_service_request_duration_seconds_sum 30.0035\n",
                           "rate_service_request_duration_seconds_count 3\n",
                           "rate_service_fetches_total{source=\"ecb\",result=\"imported\"} 1\n",
                           "rate_service_fetches_total{source=\"json\",result=\"failed\"} 0\n",
                           "# TYPE rate_service_request_duration_seconds histogram\n",
                           "rate_service_dates_held 1\n", "rate_service_store_healthy 1\n",
                           "rate_service_build_info{version=\"3.02\"} 1\n"})
    EXPECT_THAT(text, ::testing::HasSubstr(line)) << line << "\nin\n" << text;
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("source_latest_day_age_seconds{source=\"json\"}")))
      << "an age for a source that holds no day";
  const std::int64_t june14 = 1718323200;  // 2024-06-14T00:00:00Z
  EXPECT_THAT(m_metrics.Text(ReadStatus(*m_store, m_book->Serving()), "3.02", june14 + 90),
              ::testing::HasSubstr("\nrate_service_source_latest_day_age_seconds{source=\"ecb\"} 90\n"));
}

// Only the sources the service fetches have series; a label's value is one
// word; a source's last success stays in the store, through a failure
// after it.
TEST_F(StatusTest, MetricsOfTheFetchedSourcesAlone) {
  Import("ecb", {{{"2024-06-14", "EUR", {{"USD", 1.07}}}}});
  Import("json", {{{"2024-06-14", "USD", {{"XAU", 0.0004}}}}});
  ASSERT_TRUE(RecordFetch(*m_store, "ecb", TFetchResult::NotModified, 1718370000));
  ASSERT_TRUE(RecordFetch(*m_store, "ecb", TFetchResult::Failed, 1718373600));
  ASSERT_TRUE(RecordFetch(*m_store, "json", TFetchResult::Imported, 1718370001));
  const TMetrics fetchingEcb({"ecb"});
  const std::string text = fetchingEcb.Text(ReadStatus(*m_store, m_book->Serving()), "3.02", 1718370000);
  EXPECT_THAT(text, ::testing::HasSubstr("\nrate_service_source_last_success_timestamp_seconds{source=\"ecb\"} "
                                         "1718370000\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nrate_service_fetches_total{source=\"ecb\",result=\"not_modified\"} 0\n"));
  for (const char* series : {"source=\"json\"", "source=\"nbp-a\"", "result=\"not modified\""})
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(series))) << series;
  EXPECT_EQ(ReadStatus(*m_store, m_book->Serving()).Sources[0].LastFetch, 1718373600);
}

// Without a store (a context made for the rate requests alone) the two
// paths are like any other.
TEST_F(StatusTest, StatusAndMetricsAreNotAnsweredWithoutAStore) {
  m_context.Store = nullptr;
  EXPECT_EQ(Answer(m_context, "GET", "/status", std::nullopt).Status, 404);
  EXPECT_EQ(Answer(m_context, "GET", "/metrics", std::nullopt).Status, 404);
}

// A store that lacks a day due by now is behind: /ready answers 503 and
// says which day, /status and /metrics say so; with RefuseWhenBehind every
// rate request answers 503 too (a replica behind a balancer), but for the
// balancer's last resort. A service that fetches nothing is never behind.
TEST_F(StatusTest, ABehindStoreIsNotReadyAndSaysWhichDayItLacks) {
  Import("ecb", {{{"2022-05-12", "EUR", {{"USD", 1.0408}, {"PLN", 4.6495}}}}});
  RateServiceTest::TManualClock clock(CetMoment("2022-05-13", "16:29"));
  TSchedule euroRatesOnly;
  euroRatesOnly.PublishedAt["ecb"] = 16 * 3600;
  TRateBook book(*m_store, SourceNames(), TServing{euroRatesOnly, &clock, true});
  m_context.Book = &book;
  m_context.RefuseWhenBehind = true;
  const std::string current = "/cgi-bin/currency.pl?&S=10473-CONDUIT2-58210";
  const std::string dated = "/cgi-bin/d_currency.pl?D=12_5_2022_&S=10473-CONDUIT2-58210";

  // Before the 13th is due: ready.
  TAnswer ready = Answer(m_context, "GET", "/ready", std::nullopt);
  EXPECT_EQ(ready.Status, 200);
  EXPECT_EQ(*ready.Body, "ready\r\n");
  EXPECT_EQ(Answer(m_context, "GET", current, std::nullopt).Status, 200);

  clock.Set(CetMoment("2022-05-13", "16:31"));
  const TAnswer behind = Answer(m_context, "GET", "/ready", std::nullopt);
  EXPECT_EQ(behind.Status, 503);
  EXPECT_EQ(*behind.Body, "behind: the day 2022-05-13 of ecb, due since 2022-05-13T14:30:00Z, is not held\r\n");
  for (const std::string& target : {current, dated, "http://rates.example.com" + current}) {
    const TAnswer refused = Answer(m_context, "GET", target, std::nullopt);
    EXPECT_EQ(refused.Status, 503) << target;
    EXPECT_EQ(*refused.Body, "Behind: this service does not hold the current day\r\n") << target;
    // What the balancer asks once every replica refused: the day it holds.
    const TAnswer lastResort = Answer(m_context, "GET", target + "&last-resort=1", std::nullopt);
    EXPECT_EQ(lastResort.Status, 200) << target;
    EXPECT_EQ(lastResort.Body->rfind("DATE=12_5_2022_14_15\r\n", 0), 0u) << *lastResort.Body;
  }
  const TAnswer status = Answer(m_context, "GET", "/status", std::nullopt);
  EXPECT_EQ(status.Status, 200);  // healthy: it can answer
  const nlohmann::json page = nlohmann::json::parse(*status.Body);
  EXPECT_EQ(page["ready"], false);
  EXPECT_EQ(page["current_day"], "2022-05-12");
  EXPECT_EQ(page["behind"], nlohmann::json::parse(R"({"source": "ecb", "day": "2022-05-13",
                                                     "due_since": "2022-05-13T14:30:00Z"})"));
  const std::string metrics = *Answer(m_context, "GET", "/metrics", std::nullopt).Body;
  EXPECT_THAT(metrics, ::testing::HasSubstr("\nrate_service_ready 0\n"));
  EXPECT_THAT(metrics, ::testing::HasSubstr("\nrate_service_behind_seconds 60\n"));

  // Once the day is in: ready again, answering it.
  Import("ecb", {{{"2022-05-13", "EUR", {{"USD", 1.0385}, {"PLN", 4.6883}}}}});
  book.Invalidate();
  EXPECT_EQ(Answer(m_context, "GET", "/ready", std::nullopt).Status, 200);
  EXPECT_EQ(Answer(m_context, "GET", current, std::nullopt).Body->rfind("DATE=13_5_2022_14_15\r\n", 0), 0u);
  const std::string caughtUp = *Answer(m_context, "GET", "/metrics", std::nullopt).Body;
  EXPECT_THAT(caughtUp, ::testing::HasSubstr("\nrate_service_ready 1\n"));
  EXPECT_THAT(caughtUp, ::testing::HasSubstr("\nrate_service_behind_seconds 0\n"));

  // Offline, nothing is due.
  clock.Set(CetMoment("2022-05-17", "17:00"));
  EXPECT_EQ(Answer(m_context, "GET", "/ready", std::nullopt).Status, 503);
  TRateBook offline(*m_store, SourceNames(), TServing{euroRatesOnly, &clock, false});
  m_context.Book = &offline;
  EXPECT_EQ(Answer(m_context, "GET", "/ready", std::nullopt).Status, 200);
  EXPECT_EQ(Answer(m_context, "GET", current, std::nullopt).Status, 200);
}

// The status read from the store alone goes by the schedule the service
// kept there.
TEST_F(StatusTest, TheStoreKeepsTheScheduleItIsServedBy) {
  EXPECT_EQ(ScheduleText(ServingOfStore(*m_store).Schedule), ScheduleText(DefaultSchedule()));
  TSchedule schedule;
  schedule.SettleSeconds = 60;
  schedule.PublishedAt["ecb"] = 15 * 3600;
  ASSERT_TRUE(KeepSchedule(*m_store, schedule));
  EXPECT_EQ(ScheduleText(ServingOfStore(*m_store).Schedule), "settle=60 ecb=15:00");
  ASSERT_TRUE(m_store->SetSetting("schedule", "garbage"));
  EXPECT_EQ(ScheduleText(ServingOfStore(*m_store).Schedule), ScheduleText(DefaultSchedule()));
}

// Each source's days in the current answer, with what crossed them to the
// euro: table B with table A of its own day, and the euro rates' zloty
// standing in while that table A is not held.
TEST_F(StatusTest, ThePageSaysWhatEachPolishDayIsCrossedWith) {
  Import("ecb", {{{"2022-05-11", "EUR", {{"USD", 1.0531}, {"PLN", 4.6222}}},
                  {"2022-05-13", "EUR", {{"USD", 1.0385}, {"PLN", 4.6883}}}}});
  Import("nbp-b", {{{"2022-05-11", "PLN", {{"KES", 1 / 0.03826}}}}});
  Import("nbp-a", {{{"2022-05-13", "PLN", {{"EUR", 1 / 4.6679}, {"CLP", 1 / 0.005181}}}}});
  RateServiceTest::TManualClock clock(CetMoment("2022-05-13", "17:00"));
  TRateBook book(*m_store, SourceNames(), TServing{DefaultSchedule(), &clock, false});
  m_context.Book = &book;
  const auto answered = [&](const char* source) {
    const nlohmann::json page = nlohmann::json::parse(*Answer(m_context, "GET", "/status", std::nullopt).Body);
    for (const nlohmann::json& entry : page["sources"])
      if (entry["name"] == source) return entry["in_current_answer"];
    return nlohmann::json();
  };
  EXPECT_EQ(answered("nbp-a"), nlohmann::json::parse(R"([{"day": "2022-05-13", "crossed_with": "nbp-a 2022-05-13",
                                                          "stand_in": false}])"));
  EXPECT_EQ(answered("nbp-b"), nlohmann::json::parse(R"([{"day": "2022-05-11", "crossed_with": "ecb 2022-05-11",
                                                          "stand_in": true}])"));
  Import("nbp-a", {{{"2022-05-11", "PLN", {{"EUR", 1 / 4.6302}}}}});
  book.Invalidate();
  EXPECT_EQ(answered("nbp-b"), nlohmann::json::parse(R"([{"day": "2022-05-11", "crossed_with": "nbp-a 2022-05-11",
                                                          "stand_in": false}])"));
  EXPECT_EQ(answered("json"), nlohmann::json::array());
}
