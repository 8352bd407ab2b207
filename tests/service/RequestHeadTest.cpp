#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/RequestHead.h"

using namespace RateService;

TEST(RequestHead, WaitsForTheWholeHeadThenTakesOrRefusesIt) {
  const std::string big(MaxRequestHead, 'a');
  const struct {
    std::string Bytes;
    bool Ended;
    TRequestHead::TState State;
    unsigned Status;
  } cases[] = {
      {"", false, TRequestHead::Incomplete, 0},
      {"GET /cgi-bin/currency.pl?&S=x HTTP/1.0\r\nHost: a\r\n", false, TRequestHead::Incomplete, 0},
      {"GET /cgi-bin/currency.pl?&S=x HTTP/1.0\r\nHost: a\r\n\r\n", false, TRequestHead::Complete, 0},
      {"\r\nGET / HTTP/1.1\nHost: a\n\n", false, TRequestHead::Complete, 0},  // LF alone, a leading empty line
      {"GET / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde", false, TRequestHead::Complete, 0},
      {"GET / HTTP/1.0\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", false, TRequestHead::Complete, 0},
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
  };
  for (const auto& test : cases) {
    const TRequestHead head = ReadRequestHead(test.Bytes, test.Ended);
    EXPECT_EQ(head.State, test.State) << test.Bytes.substr(0, 60);
    EXPECT_EQ(head.Status, test.Status) << test.Bytes.substr(0, 60);
    if (head.State == TRequestHead::Refused) {
      EXPECT_NE(std::string(head.Reason), "");
    }
  }
}

TEST(RequestHead, KeepsTheRequestLineForTheLog) {
  EXPECT_EQ(ReadRequestHead("GET /x HTTP/1.0\r\nHost: a\r\n\r\n", false).Line, "GET /x HTTP/1.0");
  EXPECT_EQ(ReadRequestHead(std::string("GET /a\0b HTTP/1.0\r\n\r\n", 21), false).Line,
            std::string("GET /a\0b HTTP/1.0", 17));
  EXPECT_EQ(ReadRequestHead("GET /unfinished", true).Line, "GET /unfinished");
}

TEST(RequestHead, SaysWhatAKeptConnectionNeedsToGoOn) {
  // Pipelined: the head ends where the next request begins.
  const std::string first =
      "\r\nGET /x HTTP/1.1\r\nproxy-authorization: Basic YTpi\r\nProxy-Authorization: Basic other\r\n"
      "Connection: Keep-Alive, CLOSE\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n";
  const TRequestHead head = ReadRequestHead(first + "bodyGET /y HTTP/1.1\r\n\r\n", false);
  ASSERT_EQ(head.State, TRequestHead::Complete);
  EXPECT_EQ(head.Size, first.size());
  EXPECT_EQ(head.Method + " " + head.Target + " " + head.Version, "GET /x HTTP/1.1");
  EXPECT_EQ(head.Authorization, std::optional<std::string>("Basic YTpi"));
  EXPECT_TRUE(head.AsksToClose);
  EXPECT_TRUE(head.ExpectsContinue);
  EXPECT_EQ(head.BodyLength, 4u);

  const TRequestHead plain = ReadRequestHead("HEAD / HTTP/1.1\nConnection: keep-alive, closed\n\n", false);
  ASSERT_EQ(plain.State, TRequestHead::Complete);
  EXPECT_FALSE(plain.AsksToClose);  // "closed" is not "close"
  EXPECT_FALSE(plain.ExpectsContinue);
  EXPECT_FALSE(plain.Authorization);
  EXPECT_EQ(plain.BodyLength, 0u);
}
