/*
 * Checks the status and body that Answer gives for the two rate requests, for refused ones and
 * while the store behind it changes, and how a listen address is split. The fixture fills a store
 * with two days, builds a rate book on it and points a context at that book; Answer is called
 * directly, with no socket in between. The book keeps what it has made, so a test that imports a
 * day calls Invalidate before it expects the new one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>


#include "service/HttpServer.h"
#include "service/RateAnswer.h"
#include "support/StoreFixture.h"

using namespace RateService;
using RateServiceTest::FreshDirectory;
using RateServiceTest::OpenStore;

namespace {

const char* const Code = "10473-CONDUIT2-58210";

class AnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_directory = FreshDirectory("answers");
    m_store = OpenStore(m_directory);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // store.
    ASSERT_TRUE(m_store);
    // The 6th is left out on purpose: a request for it must fall back to the 5th, one for the 4th
    // lies before the first day, and the latest answer is the 7th.
    TRateDocument history{{{"2003-03-05", "EUR", {{"USD", 1.0849}, {"GBP", 0.6873}, {"JPY", 127.32}}},
                           {"2003-03-07", "EUR", {{"USD", 1.0993}, {"GBP", 0.6847}, {"JPY", 128.15}}}}};
    const TResult<void> imported = m_store->Import("ecb", history, "", {});
    ASSERT_TRUE(imported) << imported.Message();
    m_book = std::make_unique<TRateBook>(*m_store, std::vector<std::string>{"ecb"});
    m_context.Book = m_book.get();
    m_context.ClientCodes = {Code, "22222-CONDUIT2-22222"};
  }
  // No credentials are passed. The context sets no Users, and these requests are answered without
  // a 407.
  TAnswer Ask(const std::string& target, const std::string& method = "GET") {
    return Answer(m_context, method, target, std::nullopt);
  }

  // Members are destroyed from the last to the first, so the book goes before the store it was
  // built on. The context holds only a pointer to the book.
  std::string m_directory;
  std::unique_ptr<TRateStore> m_store;
  std::unique_ptr<TRateBook> m_book;
  TAnswerContext m_context;
};

}  // namespace

TEST_F(AnswerTest, TheTwoRequestsInOriginAndAbsoluteForm) {
  const std::string current = std::string("/cgi-bin/currency.pl?&S=") + Code;
  const std::string dated = std::string("/cgi-bin/d_currency.pl?D=6_3_2003_&S=") + Code;
  // An empty prefix gives the origin form, the others the absolute form that a proxy receives.
  // Host, port and the case of the scheme must make no difference to the answer.
  for (const char* prefix : {"", "http://127.0.0.1:8765", "http://rates.example.com", "HTTP://x:1"}) {
    SCOPED_TRACE(prefix);
    const TAnswer latest = Ask(std::string(prefix) + current);
    ASSERT_EQ(latest.Status, 200);
    EXPECT_EQ(latest.Body->rfind("DATE=7_3_2003_14_15\r\n", 0), 0u) << *latest.Body;
    // The line end in front ties the match to the start of a line.
    EXPECT_THAT(*latest.Body, ::testing::HasSubstr("\r\nUSD=1.0993;\r\n"));
    const TAnswer thursday = Ask(std::string(prefix) + dated);  // the day before is served
    ASSERT_EQ(thursday.Status, 200);
    EXPECT_EQ(thursday.Body->rfind("DATE=5_3_2003_14_15\r\n", 0), 0u) << *thursday.Body;
    EXPECT_THAT(*thursday.Body, ::testing::HasSubstr("\r\nJPY=127.32;\r\n"));
  }
  EXPECT_EQ(Ask("/cgi-bin/currency.pl?&S=22222-CONDUIT2-22222").Status, 200);  // a second accepted code
}

// A store that cannot be read is not an empty one: the answer says the
// rates cannot be read now, and nothing of it is kept for later.
TEST_F(AnswerTest, AStoreThatCannotBeReadAnswers503) {
  // A second connection to the same file takes the table away while the store stays open. This has
  // to come before the first Ask, since a body the book already held could be served without
  // reading the table.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((m_directory + "/rates.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE rate RENAME TO rate_away", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string current = std::string("/cgi-bin/currency.pl?&S=") + Code;
  for (const std::string& target : {current, std::string("/cgi-bin/d_currency.pl?D=6_3_2003_&S=") + Code}) {
    const TAnswer answer = Ask(target);
    EXPECT_EQ(answer.Status, 503) << target;
    // An empty store also answers 503, so the text is what tells the two cases apart.
    EXPECT_EQ(*answer.Body, "Rates cannot be read now\r\n") << target;
  }
  ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE rate_away RENAME TO rate", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Invalidate is not called here: the book has to recover by itself once the table can be read.
  EXPECT_EQ(Ask(current).Status, 200);
}

TEST_F(AnswerTest, RefusalsCarryAOneLineBody) {
  const std::string s = std::string("&S=") + Code;
  // A missing or unknown code gives 403, and the parameter name is case-sensitive, so "&s=" counts
  // as missing. With a good code, an unknown path or a date without an answer gives 404.
  // s.substr(1) drops the "&", which leaves a dated request with a code but no D.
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
    // With the first newline at the last position there is no room for a second line.
    EXPECT_EQ(answer.Body->find('\n'), answer.Body->size() - 1) << *answer.Body;
    // A rates body starts with DATE=, so a refusal must not contain it.
    EXPECT_THAT(*answer.Body, ::testing::Not(::testing::HasSubstr("DATE=")));
  }
}

// Both requests, until the first day is in: a dated one too, since no
// date is "before the first day" of a store that holds none.
TEST_F(AnswerTest, AnEmptyStoreAnswersNoRatesYet) {
  auto empty = OpenStore(FreshDirectory("empty"));
  ASSERT_TRUE(empty);
  TRateBook book(*empty, {"ecb"});
  // From here the context points at a local book, so it must not be used once this test body ends.
  m_context.Book = &book;
  const std::string current = std::string("/cgi-bin/currency.pl?&S=") + Code;
  const std::string dated = std::string("/cgi-bin/d_currency.pl?D=5_3_2003_&S=") + Code;
  for (const std::string& target : {current, dated}) {
    const TAnswer answer = Ask(target);
    EXPECT_EQ(answer.Status, 503) << target;
    EXPECT_EQ(*answer.Body, "No rates held yet\r\n") << target;
  }
  ASSERT_TRUE(empty->Import("ecb", {{{"2003-03-05", "EUR", {{"USD", 1.0849}}}}}, "", {}));
  // The book was asked while the store was empty, so it has to be told of the import before it is
  // asked again.
  book.Invalidate();
  EXPECT_EQ(Ask(current).Status, 200);
  EXPECT_EQ(Ask(dated).Status, 200);
  // The same kind of request that gave 503 gives 404 now: with the 5th held, the 4th is before the
  // first day.
  EXPECT_EQ(Ask(std::string("/cgi-bin/d_currency.pl?D=4_3_2003_&S=") + Code).Status, 404);
}

TEST_F(AnswerTest, AnImportIsServedAtOnce) {
  const std::string current = std::string("/cgi-bin/currency.pl?&S=") + Code;
  // Asking first makes the book hold the 7th as its latest day, so the last check shows that
  // Invalidate replaces it.
  ASSERT_EQ(Ask(current).Body->rfind("DATE=7_3_2003", 0), 0u);
  ASSERT_TRUE(m_store->Import("ecb", {{{"2003-03-10", "EUR", {{"USD", 1.1}, {"GBP", 0.7}}}}}, "", {}));
  m_book->Invalidate();
  EXPECT_EQ(Ask(current).Body->rfind("DATE=10_3_2003", 0), 0u);
}

TEST(ListenAddress, HostAndPort) {
  const TResult<TListenAddress> any = ReadListenAddress("0.0.0.0:8080");
  ASSERT_TRUE(any) << any.Message();
  EXPECT_EQ(any.Value().Host, "0.0.0.0");
  EXPECT_EQ(any.Value().Port, 8080u);
  // The brackets keep the colons of an IPv6 address apart from the one before the port, and are
  // not part of the host. Port 0 is accepted; binding to it lets the system choose a port.
  const TResult<TListenAddress> v6 = ReadListenAddress("[::1]:0");
  ASSERT_TRUE(v6) << v6.Message();
  EXPECT_EQ(v6.Value().Host, "::1");
  EXPECT_EQ(v6.Value().Port, 0u);
  // Both parts are required, and the port must be plain digits of at most 65535, so 65536 is the
  // first one too large.
  for (const char* bad : {"8765", "127.0.0.1", "127.0.0.1:", ":8765", "127.0.0.1:65536", "127.0.0.1:http",
                          "127.0.0.1:-1", "127.0.0.1:123456"})
    EXPECT_FALSE(ReadListenAddress(bad)) << bad;
}
