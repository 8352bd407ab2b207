#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/RequestCheck.h"

using namespace RateService;

namespace {

std::string Shown(const std::string& bytes) { return bytes.substr(0, 70); }

}  // namespace

TEST(RequestCheck, WaitsForTheWholeHeadThenTakesOrRefusesIt) {
  const std::string big(MaxRequestHead, 'a');
  const struct {
    std::string Bytes;
    bool Ended;
    TRequestHead::TState State;
    unsigned Status;
  } cases[] = {
      {"", false, TRequestHead::Incomplete, 0},
      {"GET /cgi-bin/currency.pl?&S=x HTTP/1.0\r\nHost: a\r\n", false, TRequestHead::Incomplete, 0},
      {"GET /cgi-bin/currency.pl?&S=x HTTP/1.0\r\nHost: a\r\n\r\n", false, TRequestHead::Taken, 0},
      {"GET /cgi-bin/currency.pl?&S=x HTTP/1.0\r\n\r\n", false, TRequestHead::Taken, 0},  // HTTP/1.0 needs no Host
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", false, TRequestHead::Taken, 0},  // empty lines before it
      {"GET / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde", false, TRequestHead::Taken, 0},
      {"GET / HTTP/1.0\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", false, TRequestHead::Taken, 0},
      {"POST / HTTP/1.0\r\n\r\n", false, TRequestHead::Taken, 0},  // a method the answer refuses, with 405
      {"CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\n\r\n", false, TRequestHead::Taken, 0},  // the answer's 403
      {"GET http://a/cgi-bin/currency.pl HTTP/1.0\r\n\r\n", false, TRequestHead::Taken, 0},
      {"GET HTTP://a:8765 HTTP/1.1\r\nHost: [::1]:8765\r\n\r\n", false, TRequestHead::Taken, 0},
      {"GET / HTTP/1.0\r\nHost: a", true, TRequestHead::Refused, 400},  // the client stopped sending
      {std::string("GET /a\0b HTTP/1.0\r\n\r\n", 21), false, TRequestHead::Refused, 400},
      {"GET /a\x1b HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET /\xc3\xa9 HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET  / HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0 x\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GE(T / HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/2.0\r\n\r\n", false, TRequestHead::Refused, 505},
      {"GET / HTTQ/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\nno colon\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\n folded: x\r\n\r\n", false, TRequestHead::Refused, 400},
      {std::string("GET / HTTP/1.0\r\nX: a\0b\r\n\r\n", 26), false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\nContent-Length: 1e3\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n", false, TRequestHead::Refused, 413},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", false, TRequestHead::Refused, 501},
      {"GET /" + big + " HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 414},
      {"GET / HTTP/1.0\r\nX: " + big + "\r\n\r\n", false, TRequestHead::Refused, 431},
      {"GET / HTTP/1.0\r\nX: " + big.substr(0, MaxRequestHead - 40) + "\r\n", false, TRequestHead::Incomplete, 0},
      // What a strict reading refuses: Host missing from HTTP/1.1, twice, or
      // not an authority; user and password in a URL; a URL of another
      // scheme, or a target that is neither; a method HTTP does not define;
      // a line that ends in CR alone (at once: nothing more is awaited).
      {"GET / HTTP/1.1\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.1\r\nHost: user@a\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET http://alice:pw@a/cgi-bin/currency.pl HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET http://a@b/ HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET https://a/cgi-bin/currency.pl HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET ftp://a/ HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET cgi-bin/currency.pl HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"GET * HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 400},
      {"BREW / HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 501},
      {"get / HTTP/1.0\r\n\r\n", false, TRequestHead::Refused, 501},
      {"GET / HTTP/1.1\rHost: a\r\n", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.1\r\nHost: a\rX: b", false, TRequestHead::Refused, 400},
      {"GET / HTTP/1.1\nHost: a\n\n", false, TRequestHead::Refused, 400},  // LF alone
  };
  for (const auto& test : cases) {
    const TRequestHead head = ReadRequestHead(test.Bytes, test.Ended);
    EXPECT_EQ(head.State, test.State) << Shown(test.Bytes);
    EXPECT_EQ(head.Refusal.Status, test.Status) << Shown(test.Bytes);
    if (head.State == TRequestHead::Refused) {
      EXPECT_NE(std::string(head.Refusal.Reason), "") << Shown(test.Bytes);
    }
    // A byte at a time, as a slow client sends it, the same once it has all come.
    const bool whole = test.Bytes.find("\r\n\r\n") != std::string::npos || test.Ended;
    if (whole) {
      const TRequestHead dripped = ReadRequestHead(test.Bytes, test.Ended, 1);
      EXPECT_EQ(dripped.State, test.State) << "a byte at a time: " << Shown(test.Bytes);
      EXPECT_EQ(dripped.Refusal.Status, test.Status) << "a byte at a time: " << Shown(test.Bytes);
    }
  }
}

// The request line and the two headers the combined format names, those
// of a request refused too; a header sent twice is logged as it came first.
TEST(RequestCheck, KeepsTheRequestLineForTheLog) {
  EXPECT_EQ(ReadRequestHead("GET /x HTTP/1.0\r\nHost: a\r\n\r\n", false).Line, "GET /x HTTP/1.0");
  EXPECT_EQ(ReadRequestHead(std::string("GET /a\0b HTTP/1.0\r\n\r\n", 21), false).Line,
            std::string("GET /a\0b HTTP/1.0", 17));
  EXPECT_EQ(ReadRequestHead("GET /unfinished", true).Line, "GET /unfinished");
  // Refused after its request line: the line as the parser read it.
  EXPECT_EQ(ReadRequestHead("GET /x HTTP/1.1\r\nno colon\r\n\r\n", false).Line, "GET /x HTTP/1.1");
  EXPECT_EQ(ReadRequestHead("GET /\x1b]0;x\x07\rfake HTTP/1.0\r\n\r\n", false).Line, "GET /\x1b]0;x\x07\rfake HTTP/1.0");

  const TLoggedHeaders taken =
      ReadRequestHead("GET / HTTP/1.0\r\nuser-agent: TarvoPalm/2\r\nReferer: http://a/\"b\r\nReferer: c\r\n\r\n", false)
          .Logged;
  EXPECT_EQ(taken.UserAgent, "TarvoPalm/2");
  EXPECT_EQ(taken.Referer, "http://a/\"b");
  const TRequestHead refused = ReadRequestHead("GET / HTTP/1.1\r\nUser-Agent: x\r\n\r\n", false);  // no Host
  EXPECT_EQ(refused.State, TRequestHead::Refused);
  EXPECT_EQ(refused.Logged.UserAgent, "x");
  EXPECT_EQ(refused.Logged.Referer, "");
}

TEST(RequestCheck, SaysWhatTheAnswerAndTheConnectionNeed) {
  // Pipelined: the head ends where its body, then the next request, begins.
  const std::string first =
      "\r\nGET /x HTTP/1.1\r\nHost: a\r\nproxy-authorization: Basic YTpi\r\nProxy-Authorization: Basic other\r\n"
      "Connection: Keep-Alive, CLOSE\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n"
      "X-Forwarded-For: 192.0.2.1, 198.51.100.7\r\nx-forwarded-for: 203.0.113.9 \r\n\r\n";
  const TRequestHead head = ReadRequestHead(first + "bodyGET /y HTTP/1.1\r\n\r\n", false);
  ASSERT_EQ(head.State, TRequestHead::Taken);
  EXPECT_EQ(head.Size, first.size());
  EXPECT_EQ(head.Request.Line, "GET /x HTTP/1.1");
  EXPECT_EQ(head.Request.Method + " " + head.Request.Target, "GET /x");
  EXPECT_FALSE(head.Request.Http10);
  EXPECT_EQ(head.Request.Authorization, std::optional<std::string>("Basic YTpi"));
  EXPECT_FALSE(head.Request.KeepsConnection);
  EXPECT_TRUE(head.Request.ExpectsContinue);
  EXPECT_EQ(head.Request.BodyLength, 4u);
  EXPECT_EQ(head.Request.ForwardedFor, std::optional<std::string>("203.0.113.9"));  // the nearest proxy's

  const TRequestHead kept = ReadRequestHead("HEAD / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n", false);
  ASSERT_EQ(kept.State, TRequestHead::Taken);
  EXPECT_TRUE(kept.Request.KeepsConnection);
  EXPECT_FALSE(kept.Request.ExpectsContinue);
  EXPECT_FALSE(kept.Request.Authorization);
  EXPECT_FALSE(kept.Request.ForwardedFor);
  EXPECT_EQ(kept.Request.BodyLength, 0u);
  // HTTP/1.0 is closed after its answer, whatever it asks.
  EXPECT_FALSE(ReadRequestHead("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false).Request.KeepsConnection);

  // X-Forwarded-For names an address, or nothing is taken of it.
  const struct {
    const char* Value;
    std::optional<std::string> Client;
  } forwarded[] = {{"::ffff:192.0.2.4", "192.0.2.4"}, {"2001:DB8::1", "2001:db8::1"}, {"192.0.2.1:80", std::nullopt},
                   {"unknown", std::nullopt},         {"", std::nullopt},              {"192.0.2.1,", std::nullopt}};
  for (const auto& test : forwarded) {
    const TRequestHead read =
        ReadRequestHead(std::string("GET / HTTP/1.0\r\nX-Forwarded-For: ") + test.Value + "\r\n\r\n", false);
    EXPECT_EQ(read.Request.ForwardedFor, test.Client) << test.Value;
  }

  // A browser's request: its Accept names text/html, or it is Internet
  // Explorer (6 to 8 name no text type); a program's is not.
  const struct {
    const char* Headers;
    bool Browser;
  } browsers[] = {
      {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
       "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n",
       true},
      {"Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
       "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n",
       true},
      {"Accept: */*\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko\r\n", true},
      {"Accept: */*\r\nUser-Agent: curl/7.88.1\r\n", false},
      {"Accept: application/json\r\n", false},
      {"", false},
  };
  for (const auto& test : browsers) {
    const TRequestHead read =
        ReadRequestHead(std::string("GET /status HTTP/1.1\r\nHost: a\r\n") + test.Headers + "\r\n", false);
    ASSERT_EQ(read.State, TRequestHead::Taken) << test.Headers;
    EXPECT_EQ(read.Request.FromBrowser, test.Browser) << test.Headers;
  }
}
