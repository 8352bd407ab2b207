#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "service/HttpServer.h"
#include "service/RateRequest.h"

using namespace RateService;

namespace {

const char* const Code = "10473-CONDUIT2-58210";

class AnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("TARVO_TEST_TMP");
    const std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / "answers";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory.parent_path());
    std::string error;
    Store = TRateStore::Open(directory.string(), error);
    ASSERT_TRUE(Store) << error;
    TRateDocument history{{{"2003-03-05", "EUR", {{"USD", 1.0849}, {"GBP", 0.6873}, {"JPY", 127.32}}},
                           {"2003-03-07", "EUR", {{"USD", 1.0993}, {"GBP", 0.6847}, {"JPY", 128.15}}}}};
    ASSERT_TRUE(Store->Import("ecb", history, "", {}, error)) << error;
    Book = std::make_unique<TRateBook>(*Store, std::vector<std::string>{"ecb"});
    Context.Book = Book.get();
    Context.ClientCodes = {Code, "22222-CONDUIT2-22222"};
  }
  TAnswer Ask(const std::string& target, const std::string& method = "GET") {
    return Answer(Context, method, target, std::nullopt);
  }

  std::unique_ptr<TRateStore> Store;
  std::unique_ptr<TRateBook> Book;
  TAnswerContext Context;
};

}  // namespace

TEST_F(AnswerTest, TheTwoRequestsInOriginAndAbsoluteForm) {
  const std::string current = std::string("/cgi-bin/currency.pl?&S=") + Code;
  const std::string dated = std::string("/cgi-bin/d_currency.pl?D=6_3_2003_&S=") + Code;
  for (const char* prefix : {"", "http://127.0.0.1:8765", "http://rates.example.com", "HTTP://x:1"}) {
    SCOPED_TRACE(prefix);
    const TAnswer latest = Ask(std::string(prefix) + current);
    ASSERT_EQ(latest.Status, 200);
    EXPECT_EQ(latest.Body->rfind("DATE=7_3_2003_14_15\r\n", 0), 0u) << *latest.Body;
    EXPECT_NE(latest.Body->find("\r\nUSD=1.0993;\r\n"), std::string::npos) << *latest.Body;
    const TAnswer thursday = Ask(std::string(prefix) + dated);  // the day before is served
    ASSERT_EQ(thursday.Status, 200);
    EXPECT_EQ(thursday.Body->rfind("DATE=5_3_2003_14_15\r\n", 0), 0u) << *thursday.Body;
    EXPECT_NE(thursday.Body->find("\r\nJPY=127.32;\r\n"), std::string::npos);
  }
  EXPECT_EQ(Ask("/cgi-bin/currency.pl?&S=22222-CONDUIT2-22222").Status, 200);  // a second accepted code
}

TEST_F(AnswerTest, RefusalsCarryAOneLineBody) {
  const std::string s = std::string("&S=") + Code;
  const struct {
    const char* Method;
    std::string Target;
    int Status;
  } cases[] = {
      {"GET", "/cgi-bin/currency.pl?&S=00000-CONDUIT2-00000", 403},
      {"GET", "/cgi-bin/currency.pl", 403},
      {"GET", "/cgi-bin/currency.pl?&s=" + std::string(Code), 403},
      {"GET", "/cgi-bin/d_currency.pl?D=4_3_2003_" + s, 404},   // before the first day
      {"GET", "/cgi-bin/d_currency.pl?D=31_2_2003_" + s, 404},  // no such date
      {"GET", "/cgi-bin/d_currency.pl?D=soon" + s, 404},
      {"GET", "/cgi-bin/d_currency.pl?" + s.substr(1), 404},
      {"GET", "/", 404},
      {"GET", "/cgi-bin/currency.pl/x?" + s, 404},
      {"GET", "http://127.0.0.1:8765/index.html", 404},
      {"GET", "http://example.com", 404},
      {"CONNECT", "example.com:443", 403},
      {"POST", "/cgi-bin/currency.pl?" + s, 405},
  };
  for (const auto& test : cases) {
    const TAnswer answer = Ask(test.Target, test.Method);
    EXPECT_EQ(answer.Status, test.Status) << test.Method << " " << test.Target;
    ASSERT_TRUE(answer.Body);
    EXPECT_EQ(answer.Body->find('\n'), answer.Body->size() - 1) << *answer.Body;
    EXPECT_EQ(answer.Body->find("DATE="), std::string::npos);
  }
}

TEST_F(AnswerTest, AnEmptyStoreAnswersNoRatesYet) {
  std::string error;
  const std::filesystem::path directory = std::filesystem::path(std::getenv("TARVO_TEST_TMP") ?: "/tmp") / "empty";
  std::filesystem::remove_all(directory);
  auto empty = TRateStore::Open(directory.string(), error);
  ASSERT_TRUE(empty) << error;
  TRateBook book(*empty, {"ecb"});
  Context.Book = &book;
  EXPECT_EQ(Ask(std::string("/cgi-bin/currency.pl?&S=") + Code).Status, 503);
  EXPECT_EQ(Ask(std::string("/cgi-bin/d_currency.pl?D=5_3_2003_&S=") + Code).Status, 404);
}

TEST_F(AnswerTest, AnImportIsServedAtOnce) {
  const std::string current = std::string("/cgi-bin/currency.pl?&S=") + Code;
  ASSERT_EQ(Ask(current).Body->rfind("DATE=7_3_2003", 0), 0u);
  std::string error;
  ASSERT_TRUE(Store->Import("ecb", {{{"2003-03-10", "EUR", {{"USD", 1.1}, {"GBP", 0.7}}}}}, "", {}, error));
  Book->Invalidate();
  EXPECT_EQ(Ask(current).Body->rfind("DATE=10_3_2003", 0), 0u);
}

TEST(ListenAddress, HostAndPort) {
  TListenAddress address;
  std::string error;
  ASSERT_TRUE(ReadListenAddress("0.0.0.0:8080", address, error));
  EXPECT_EQ(address.Host, "0.0.0.0");
  EXPECT_EQ(address.Port, 8080u);
  ASSERT_TRUE(ReadListenAddress("[::1]:0", address, error));
  EXPECT_EQ(address.Host, "::1");
  EXPECT_EQ(address.Port, 0u);
  for (const char* bad : {"8765", "127.0.0.1", "127.0.0.1:", ":8765", "127.0.0.1:65536", "127.0.0.1:http",
                          "127.0.0.1:-1", "127.0.0.1:123456"})
    EXPECT_FALSE(ReadListenAddress(bad, address, error)) << bad;
}
