#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "service/Log.h"
#include "service/RequestLog.h"

using namespace RateService;

TEST(RequestLog, EscapesEveryByteOutsidePrintableAsciiAndTheQuote) {
  EXPECT_EQ(EscapedForLog("GET /a?b=c&d HTTP/1.0"), "GET /a?b=c&d HTTP/1.0");
  EXPECT_EQ(EscapedForLog(std::string("\x1b[2J\x07\r\n\t\0\x7f\xff\"\\", 13)),
            "\\x1b[2J\\x07\\x0d\\x0a\\x09\\x00\\x7f\\xff\\x22\\x5c");
}

TEST(RequestLog, DropsTheWholeUserinfoOfAnAbsoluteTarget) {
  const struct {
    const char* Line;
    const char* Logged;
  } cases[] = {
      {"GET http://alice:secret@host:8765/cgi-bin/currency.pl?&S=x HTTP/1.0",
       "GET http://host:8765/cgi-bin/currency.pl?&S=x HTTP/1.0"},
      {"GET http://alice:se@cret@host/x HTTP/1.0", "GET http://host/x HTTP/1.0"},
      {"GET http://alice:se/cr?et@host/x HTTP/1.0", "GET http://host/x HTTP/1.0"},
      {"GET http://alice@host/x HTTP/1.0", "GET http://host/x HTTP/1.0"},
      {"GET http://host/x HTTP/1.0", "GET http://host/x HTTP/1.0"},
      {"GET /cgi-bin/currency.pl?u=http://a@b HTTP/1.0", "GET /cgi-bin/currency.pl?u=http://a@b HTTP/1.0"},
      {"http://alice:pw@host/x", "http://host/x"},
      {"GET /a@b HTTP/1.0", "GET /a@b HTTP/1.0"},
  };
  for (const auto& test : cases) EXPECT_EQ(WithoutUserinfo(test.Line), test.Logged) << test.Line;
}

TEST(RequestLog, OneLineOfPeerUserRequestStatusAndBytes) {
  TRequestLogEntry entry;
  entry.Peer = "192.0.2.7";
  entry.User = "alice";
  entry.Line = "GET http://bob:pw@h/x\"y HTTP/1.0";
  entry.Status = 200;
  entry.Bytes = 611;
  EXPECT_EQ(RequestLogLine(entry), "192.0.2.7 alice \"GET http://h/x\\x22y HTTP/1.0\" 200 611");
  entry.User.clear();
  entry.Line = "GET /" + std::string(5000, 'a') + " HTTP/1.0";
  const std::string line = RequestLogLine(entry);
  EXPECT_EQ(line.rfind("192.0.2.7 - \"GET /aaa", 0), 0u);
  EXPECT_LT(line.size(), 1200u);
  EXPECT_THAT(line, ::testing::HasSubstr("...(cut)\" 200 611"));
}
