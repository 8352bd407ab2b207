#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "service/Metrics.h"
#include "service/RateAnswer.h"
#include "service/ServiceStatus.h"
#include "service/sources/RateSources.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::FreshDirectory;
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
  const TServiceStatus status = ReadStatus(*m_store);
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
                                                            "result": "not modified", "latest_day": "2003-03-07"})"));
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
    const TServiceStatus status = ReadStatus(*m_store);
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
  EXPECT_THAT(m_metrics.Text(ReadStatus(*m_store), "3.02", june14 + 90),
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
  const std::string text = fetchingEcb.Text(ReadStatus(*m_store), "3.02", 1718370000);
  EXPECT_THAT(text, ::testing::HasSubstr("\nrate_service_source_last_success_timestamp_seconds{source=\"ecb\"} "
                                         "1718370000\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nrate_service_fetches_total{source=\"ecb\",result=\"not_modified\"} 0\n"));
  for (const char* series : {"source=\"json\"", "source=\"nbp-a\"", "result=\"not modified\""})
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(series))) << series;
  EXPECT_EQ(ReadStatus(*m_store).Sources[0].LastFetch, 1718373600);
}

// The process's own, as the client libraries name them, with values that
// can be this process's.
TEST_F(StatusTest, MetricsOfTheProcess) {
  const std::string text = m_metrics.Text(ReadStatus(*m_store), "3.02", 0);
  const auto value = [&](const std::string& name) {
    const std::size_t at = text.find("\n" + name + " ");
    EXPECT_NE(at, std::string::npos) << name;
    return at == std::string::npos ? -2.0 : std::stod(text.substr(at + name.size() + 2));
  };
  EXPECT_THAT(text, ::testing::HasSubstr("# TYPE process_cpu_seconds_total counter\n"));
  EXPECT_GE(value("process_cpu_seconds_total"), 0);
  EXPECT_GE(value("process_open_fds"), 3);  // at least the three standard ones
  EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
  EXPECT_GT(value("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
  EXPECT_NE(value("process_virtual_memory_max_bytes"), 0);
  EXPECT_GT(value("process_heap_bytes"), 0);
  EXPECT_GE(value("process_threads"), 1);
  const double now = (double)std::time(nullptr);
  EXPECT_LE(value("process_start_time_seconds"), now + 1);
  EXPECT_GT(value("process_start_time_seconds"), now - 3600);
}

// Without a store (a context made for the rate requests alone) the two
// paths are like any other.
TEST_F(StatusTest, StatusAndMetricsAreNotAnsweredWithoutAStore) {
  m_context.Store = nullptr;
  EXPECT_EQ(Answer(m_context, "GET", "/status", std::nullopt).Status, 404);
  EXPECT_EQ(Answer(m_context, "GET", "/metrics", std::nullopt).Status, 404);
}
