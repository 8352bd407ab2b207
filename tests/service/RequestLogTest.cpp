#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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

// The combined log format: PEER - USER [TIME] "REQUEST" STATUS BYTES
// "REFERER" "USER-AGENT", every quoted field escaped and bounded.
TEST(RequestLog, OneLineInTheCombinedLogFormat) {
  TRequestLogEntry entry;
  entry.Peer = "192.0.2.7";
  entry.User = "alice";
  entry.Line = "GET http://bob:pw@h/x\"y HTTP/1.0";
  entry.Status = 200;
  entry.Bytes = 611;
  entry.Referer = "http://a/\"b";
  entry.UserAgent = "TarvoPalm\x01";
  entry.Received = std::chrono::system_clock::from_time_t(1718367300);  // 2024-06-14 12:15:00 UTC
  EXPECT_EQ(RequestLogLine(entry),
            "192.0.2.7 - alice [14/Jun/2024:12:15:00 +0000] \"GET http://h/x\\x22y HTTP/1.0\" 200 611 "
            "\"http://a/\\x22b\" \"TarvoPalm\\x01\"");

  // No user, no body, no headers: "-" in each; a status 0 (no answer sent whole) stays.
  entry.User.clear();
  entry.Bytes = 0;
  entry.Status = 0;
  entry.Referer.clear();
  entry.UserAgent.clear();
  entry.Received = std::chrono::system_clock::from_time_t(946684799);  // 1999-12-31 23:59:59 UTC
  EXPECT_EQ(RequestLogLine(entry),
            "192.0.2.7 - - [31/Dec/1999:23:59:59 +0000] \"GET http://h/x\\x22y HTTP/1.0\" 0 - \"-\" \"-\"");

  entry.Line = "GET /" + std::string(5000, 'a') + " HTTP/1.0";
  entry.UserAgent = std::string(5000, 'u');
  const std::string line = RequestLogLine(entry);
  EXPECT_EQ(line.rfind("192.0.2.7 - - [31/Dec/1999:23:59:59 +0000] \"GET /aaa", 0), 0u);
  EXPECT_LT(line.size(), 2300u);
  EXPECT_THAT(line, ::testing::HasSubstr("...(cut)\" 0 - \"-\" \"uuu"));
  EXPECT_THAT(line, ::testing::EndsWith("...(cut)\""));

  // No time given: the time of the line, in the same layout.
  entry.Received = {};
  EXPECT_THAT(RequestLogLine(entry), ::testing::MatchesRegex("192\\.0\\.2\\.7 - - \\[[0-9]{2}/[A-Z][a-z]{2}/20[0-9]{2}:"
                                                           "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000\\] .*"));
}
