// TNMHTTP against a scripted loopback server: the bytes on the wire, the
// events and their order, the reply properties, and every way a transfer
// ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "platform/nmhttp/NMHttp.h"

namespace {

// A name the C library rejects without asking a DNS server: a label longer
// than 63 characters.
const std::string UnresolvableHost = std::string(64, 'x') + ".invalid";

// Gives every test a component whose handlers write what they see into Events as short strings, so
// a test can compare the whole sequence, counts included, in one go. A test that assigns its own
// handler replaces the logging one, and that event then no longer shows up in Events unless the
// new handler adds it.
class NMHttpTest : public ::testing::Test {
protected:
  NMHttpTest() : Http(nullptr) {
    Http.TimeOut = 2000;
    Http.OnAboutToSend = [this](TObject*) { Events.push_back("AboutToSend"); };
    Http.OnHostResolved = [this](TObject*) { Events.push_back("HostResolved"); };
    // Written as received/total: a whole body of 5 bytes logs "Packet 5/5", one cut short of its
    // 50 announced bytes "Packet 5/50".
    Http.OnPacketRecvd = [this](TObject*) {
      Events.push_back("Packet " + std::to_string(Http.BytesRecvd) + "/" + std::to_string(Http.BytesTotal));
    };
    // Logs the flag as it comes in and leaves it unchanged, so a plain "InvalidHost" shows that it
    // arrived as false.
    Http.OnInvalidHost = [this](bool& handled) {
      Events.push_back(handled ? "InvalidHost handled" : "InvalidHost");
    };
    Http.OnConnectionFailed = [this](TObject*) { Events.push_back("ConnectionFailed"); };
    // The body size is logged to prove that the error page is already in Body when the event
    // fires.
    Http.OnFailure = [this](CmdType cmd) {
      Events.push_back(std::string("Failure") + (cmd == CmdType::CmdGET ? " GET" : " ?") + " body " +
                       std::to_string(Http.Body.size()));
    };
    Http.OnSuccess = [this](CmdType cmd) { Events.push_back(std::string("Success") + (cmd == CmdType::CmdGET ? " GET" : " ?")); };
  }

  // Runs Get; true when it returned, false when it raised ENMHttpError.
  bool Fetch(const std::string& url) {
    // Only ENMHttpError counts as a failed transfer. Any other exception leaves Fetch and fails
    // the test, so an unexpected error can't pass for an expected one.
    try {
      Http.Get(url);
      return true;
    } catch (const ENMHttpError&) {
      return false;
    }
  }

  TNMHTTP Http;
  // Grows over successive transfers of one test; clear it before another Fetch whose events are
  // compared from the start.
  std::vector<std::string> Events;
};

using Strings = std::vector<std::string>;

TEST_F(NMHttpTest, DirectGetSendsOriginFormAndReadsTheWholeReply) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.1 200 OK", "hello"))});
  ASSERT_TRUE(Fetch(server.Url("/cgi-bin/currency.pl?&S=1")));
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(server.Request(),
            "GET /cgi-bin/currency.pl?&S=1 HTTP/1.0\r\n"
            "Host: " + host + "\r\n"
            "Accept: */*\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n"
            "User-Agent: TarvoPalm-NMHTTP/1.0\r\n\r\n");
  EXPECT_EQ(Events, (Strings{"HostResolved", "AboutToSend", "Packet 5/5", "Success GET"}));
  // The last header line keeps its CR LF, but the blank line that ends the header is not part of
  // Header.
  EXPECT_EQ(Http.Header, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n");
  EXPECT_EQ(Http.Body, "hello");
}

// The name localhost may resolve to an IPv6 address as well, where this server does not listen, so
// the transfer has to reach the IPv4 one.
TEST_F(NMHttpTest, LocalhostReachesAnIPv4Listener) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.0 200 OK", "x"))});
  ASSERT_TRUE(Fetch("http://localhost:" + std::to_string(server.Port()) + "/"));
  EXPECT_EQ(Http.Body, "x");
}

// The origin's name can't be resolved, so a successful Get is itself the proof that only the proxy
// was looked up.
TEST_F(NMHttpTest, ProxiedGetPutsTheAbsoluteUrlInTheRequestLineAndNeverResolvesTheOrigin) {
  TLoopbackServer proxy({Send(HttpReply("HTTP/1.0 200 OK", "x"))});
  Http.Proxy = "127.0.0.1";
  Http.ProxyPort = proxy.Port();
  ASSERT_TRUE(Fetch("http://" + UnresolvableHost + ":8765/a?b=1"));
  // Compared up to "Accept:" only, as the remaining lines are covered by the direct request. Host
  // names the origin and its port, not the proxy.
  EXPECT_EQ(proxy.Request().substr(0, proxy.Request().find("Accept:")),
            "GET http://" + UnresolvableHost + ":8765/a?b=1 HTTP/1.0\r\nHost: " + UnresolvableHost + ":8765\r\n");
}

TEST_F(NMHttpTest, HeaderListIsSentAsTheHandlerLeavesIt) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.0 200 OK", "x"))});
  // Replaces the whole list, request line included. What arrives is each entry ended by CR LF plus
  // the closing blank line, with no default header added back.
  Http.OnAboutToSend = [this](TObject*) { Http.HeaderInfo = {"GET /other HTTP/1.0", "X-One: 1"}; };
  ASSERT_TRUE(Fetch(server.Url("/")));
  EXPECT_EQ(server.Request(), "GET /other HTTP/1.0\r\nX-One: 1\r\n\r\n");
}

TEST_F(NMHttpTest, UrlWithoutPathOrPortDefaults) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.0 200 OK", "x"))});
  Http.Port = server.Port();  // the component's Port overrides the URL's 80
  ASSERT_TRUE(Fetch("http://127.0.0.1"));
  // The missing path becomes "/", and Host carries the port really used rather than the URL's
  // default.
  const std::string expected = "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  EXPECT_EQ(server.Request().substr(0, expected.size()), expected);
}

TEST_F(NMHttpTest, BodyGrowsBlockByBlockWithCountsCurrentAtEachPacket) {
  const std::string body(120, 'a');
  // The pause keeps the two sends from arriving as one block, which would give a single packet
  // event and break the comparison below.
  TLoopbackServer server({Send(HttpReply("HTTP/1.1 200 OK", body).substr(0, 90)), Pause(150),
                          Send(HttpReply("HTTP/1.1 200 OK", body).substr(90))});
  std::vector<std::string> seen;
  Http.OnPacketRecvd = [&](TObject*) { seen.push_back(std::to_string(Http.Body.size()) + "/" + std::to_string(Http.BytesTotal)); };
  ASSERT_TRUE(Fetch(server.Url("/")));
  // Taken by subtraction, so the test doesn't depend on the header's exact text. With a header of
  // 66 bytes the first 90 bytes hold 24 of the body, giving "24/120" and then "120/120".
  const std::size_t headerSize = HttpReply("HTTP/1.1 200 OK", body).size() - body.size();
  EXPECT_EQ(seen, (Strings{std::to_string(90 - headerSize) + "/120", "120/120"}));
}

TEST_F(NMHttpTest, WithoutContentLengthTheBodyEndsWhenThePeerCloses) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.0 200 OK", "abc", false)), Pause(100), Send("def")});
  ASSERT_TRUE(Fetch(server.Url("/")));
  EXPECT_EQ(Http.Body, "abcdef");
  // With no length announced the total stays 0, even after the body is complete.
  EXPECT_EQ(Http.BytesTotal, 0u);
  EXPECT_EQ(Events.back(), "Success GET");
}

// How the body's end is known decides when it is whole; a reply whose end
// cannot be trusted raises, and none of it reaches OnPacketRecvd.
TEST_F(NMHttpTest, BodyFramingDecidesWhenTheBodyIsWhole) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunkedHeader = ok + "Transfer-Encoding: chunked\r\n\r\n";
  // Sizes in the chunked scripts are hexadecimal: B is 11, "USD=1." and "0825;" together, and c is
  // 12, the CR LF and "EUR=0.9431". 100001 is 1048577, one more than the default MaxBodySize. The
  // Hold after a last chunk shows that Get returns on that chunk without waiting for a close.
  struct Case {
    const char* Name;
    std::vector<TServerStep> Script;
    const char* Body;  // nullptr: Get raises and no packet shows a whole body
  } cases[] = {
      {"no length: two pieces, then the close", {Send(ok + "\r\nUSD=1"), Pause(150), Send(".0825;")}, "USD=1.0825;"},
      {"no length: reset before the close", {Send(ok + "\r\nUSD=1"), Pause(100), Reset()}, nullptr},
      {"no length: stall", {Send(ok + "\r\nUSD=1"), Hold()}, nullptr},
      {"length: reset mid-body", {Send(ok + "Content-Length: 11\r\n\r\nUSD=1"), Pause(100), Reset()}, nullptr},
      {"same length twice", {Send(ok + "Content-Length: 3\r\ncontent-length: 3\r\n\r\nabc")}, "abc"},
      {"two lengths that differ", {Send(ok + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde")}, nullptr},
      {"length that is not a number", {Send(ok + "Content-Length: 3x\r\n\r\nabc")}, nullptr},
      {"length beside chunked", {Send(ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")},
       nullptr},
      {"another transfer coding", {Send(ok + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")}, nullptr},
      {"chunked, in pieces, with an extension and a trailer",
       {Send(chunkedHeader + "B\r\nUSD=1."), Pause(150), Send("0825;\r\nc;x=1\r\n\r\nEUR=0.9431\r\n0\r\nX-T: 1\r\n\r\n"),
        Hold()},
       "USD=1.0825;\r\nEUR=0.9431"},
      {"chunked, upper-case hex size", {Send(chunkedHeader + "A\r\n0123456789\r\n0\r\n\r\n")}, "0123456789"},
      {"chunked: size not hexadecimal", {Send(chunkedHeader + "g\r\nabc\r\n0\r\n\r\n")}, nullptr},
      {"chunked: size with a sign", {Send(chunkedHeader + "+3\r\nabc\r\n0\r\n\r\n")}, nullptr},
      {"chunked: data longer than its size", {Send(chunkedHeader + "2\r\nabc\r\n0\r\n\r\n")}, nullptr},
      {"chunked: bare line feeds", {Send(chunkedHeader + "3\nabc\n0\n\n")}, nullptr},
      {"chunked: closed before the last chunk", {Send(chunkedHeader + "3\r\nabc\r\n")}, nullptr},
      {"chunked: closed inside the trailer", {Send(chunkedHeader + "3\r\nabc\r\n0\r\nX-T: 1\r\n")}, nullptr},
      {"chunked: size past the body bound", {Send(chunkedHeader + "100001\r\nabc")}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case's name decides here: one containing "reset" is left out where a reset can't be
    // delivered. Keep that word in the names of cases that use Reset and out of the others.
    if (std::string(c.Name).find("reset") != std::string::npos && !ResetsReachThePeer()) {
      std::printf("skipped here, no reset reaches the peer: %s\n", c.Name);
      continue;
    }
    Events.clear();
    // Short, so that the stalled cases end soon, yet longer than the pauses of 150 within the
    // scripts that must succeed.
    Http.TimeOut = 400;
    TLoopbackServer server(c.Script);
    std::vector<std::string> packets;
    // What a handler would take as the whole body.
    Http.OnPacketRecvd = [&](TObject*) {
      // A partial body with a length, 5 of 11 bytes, is passed over. Without a length the total is
      // 0, so any packet counts as whole, and one sent before the end was certain would be caught
      // here.
      if (Http.BytesRecvd >= Http.BytesTotal) packets.push_back(Http.Body);
    };
    const bool returned = Fetch(server.Url("/"));
    if (c.Body) {
      EXPECT_TRUE(returned);
      // Exactly one entry: the handler may see the body as whole once, not again at the close.
      EXPECT_EQ(packets, Strings{c.Body});
      EXPECT_EQ(Events.back(), "Success GET");
    } else {
      EXPECT_FALSE(returned);
      // The streamed text is evaluated only when the check fails, that is when packets has an
      // element, so front() is never called on an empty vector.
      EXPECT_TRUE(packets.empty()) << packets.front();
    }
  }
}

// The download as a whole is bounded: a server that keeps every single
// wait short but never finishes ends as a connection failure.
TEST_F(NMHttpTest, DownloadLimitEndsAReplyThatNeverFinishesAsAConnectionFailure) {
  // Set well above DownloadLimit, so that the limit on the whole transfer ends it and not the
  // limit on a single wait.
  Http.TimeOut = 2000;
  Http.DownloadLimit = 700;
  TLoopbackServer server(Trickle(HttpReply("HTTP/1.0 200 OK", "USD=1.0825;"), 50));
  EXPECT_FALSE(Fetch(server.Url("/")));
  // No packet is logged, as no part of the body was handed on before the limit struck. Unlike a
  // plain stall, this end does raise ConnectionFailed.
  EXPECT_EQ(Events, (Strings{"HostResolved", "AboutToSend", "ConnectionFailed"}));
}

TEST_F(NMHttpTest, BytesPastTheAnnouncedLengthAreNotTaken) {
  // The connection stays open after the surplus bytes, so Get must finish by counting to 3 and
  // can't rely on the close.
  TLoopbackServer server({Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"), Hold()});
  ASSERT_TRUE(Fetch(server.Url("/")));
  EXPECT_EQ(Http.Body, "abc");
}

// Success is not the whole 2xx range: 204 counts, 299 does not. Where neither event fires, the
// packet of the 9-byte body remains the last entry.
TEST_F(NMHttpTest, StatusDecidesBetweenFailureSuccessAndNeither) {
  struct Case {
    const char* StatusLine;
    const char* LastEvent;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", "Failure GET body 9"},
      {"HTTP/1.0 407 Proxy Authentication Required", "Failure GET body 9"},
      {"HTTP/1.1 204 No Content", "Success GET"},
      {"HTTP/1.1 299 Odd", "Packet 9/9"},
      {"HTTP/1.1 302 Found", "Packet 9/9"},
      {"garbage", "Packet 9/9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.StatusLine);
    Events.clear();
    TLoopbackServer server({Send(HttpReply(c.StatusLine, "not found"))});
    // An error status is still a completed transfer: Get returns normally and reports it through
    // OnFailure, not by raising.
    EXPECT_TRUE(Fetch(server.Url("/")));
    EXPECT_EQ(Events.back(), c.LastEvent);
  }
}

TEST_F(NMHttpTest, AbortFromAHandlerEndsGetWithAnError) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.0 200 OK", "abc", false)), Hold()});
  Http.OnPacketRecvd = [this](TObject*) { Http.Abort(); };
  EXPECT_FALSE(Fetch(server.Url("/")));
  // The next transfer starts afresh.
  Http.OnPacketRecvd = nullptr;
  TLoopbackServer second({Send(HttpReply("HTTP/1.0 200 OK", "abc"))});
  EXPECT_TRUE(Fetch(second.Url("/")));
}

TEST_F(NMHttpTest, RefusedConnectionRaisesConnectionFailed) {
  EXPECT_FALSE(Fetch("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"));
  // AboutToSend is missing because it fires only once the connection stands.
  EXPECT_EQ(Events, (Strings{"HostResolved", "ConnectionFailed"}));
}

TEST_F(NMHttpTest, ConnectThatHangsEndsWithinTimeOut) {
  TFullListener listener;
  Http.TimeOut = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Fetch("http://127.0.0.1:" + std::to_string(listener.Port()) + "/"));
  EXPECT_EQ(Events, (Strings{"HostResolved", "ConnectionFailed"}));
  // Without the bound the system would wait minutes for its own timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(NMHttpTest, SilentServerOrStalledBodyEndsWithoutAnEvent) {
  Http.TimeOut = 300;
  TLoopbackServer silent({Hold()});
  EXPECT_FALSE(Fetch(silent.Url("/")));
  // A wait for the reply that runs out shows only as the exception; ConnectionFailed is not
  // raised, unlike for a connect that runs out.
  EXPECT_EQ(Events, (Strings{"HostResolved", "AboutToSend"}));

  Events.clear();
  // The cut at 70 must fall inside the body: the header takes 65 bytes, so 5 of the 10 announced
  // ones arrive before the stall.
  TLoopbackServer stalled({Send(HttpReply("HTTP/1.0 200 OK", "0123456789").substr(0, 70)), Hold()});
  EXPECT_FALSE(Fetch(stalled.Url("/")));
  EXPECT_EQ(Events.back().substr(0, 6), "Packet");
}

TEST_F(NMHttpTest, BodyShortOfItsAnnouncedLengthIsAnError) {
  TLoopbackServer server({Send("HTTP/1.0 404 Not Found\r\nContent-Length: 50\r\n\r\nshort")});
  EXPECT_FALSE(Fetch(server.Url("/")));
  // The 404 raises no Failure event, since the status is acted on only after the body is complete.
  EXPECT_EQ(Events, (Strings{"HostResolved", "AboutToSend", "Packet 5/50"}));
}

TEST_F(NMHttpTest, UnresolvableHostRaisesInvalidHostWithHandledFalse) {
  EXPECT_FALSE(Fetch("http://" + UnresolvableHost + "/"));
  EXPECT_EQ(Events, (Strings{"InvalidHost"}));

  // Through a proxy it is the proxy's name that is looked up; a handler
  // that reports the failure handled gets one more lookup.
  Events.clear();
  Http.Proxy = UnresolvableHost;
  Http.ProxyPort = 8080;
  Http.OnInvalidHost = [this](bool& handled) {
    Events.push_back("InvalidHost");
    handled = true;
  };
  // An address that needs no lookup, so both events can only come from the proxy's name.
  EXPECT_FALSE(Fetch("http://127.0.0.1/"));
  // The handler sets handled both times, yet the second failure is final, so a handler that always
  // does so can't keep Get looping.
  EXPECT_EQ(Events, (Strings{"InvalidHost", "InvalidHost"}));
}

TEST_F(NMHttpTest, BodyIsNeverHeldBeyondMaxBodySize) {
  const std::size_t limit = Http.MaxBodySize;
  ASSERT_EQ(limit, 1024u * 1024u);
  std::size_t largest = 0;
  // Keeps the maximum over the three transfers below, not just the last one.
  Http.OnPacketRecvd = [&](TObject*) { largest = std::max(largest, Http.Body.size()); };

  TLoopbackServer exact({Send(HttpReply("HTTP/1.0 200 OK", std::string(limit, 'a')))});
  EXPECT_TRUE(Fetch(exact.Url("/")));
  EXPECT_EQ(Http.Body.size(), limit);

  TLoopbackServer announced({Send(HttpReply("HTTP/1.0 200 OK", std::string(limit + 1, 'a')))});
  EXPECT_FALSE(Fetch(announced.Url("/")));
  // An announced length over the limit is refused before any of the body is stored. The full body
  // of the transfer before is gone as well.
  EXPECT_TRUE(Http.Body.empty());

  // Without a length the excess shows only while reading, so this takes a different path from the
  // refusal above.
  TLoopbackServer unannounced({Send(HttpReply("HTTP/1.0 200 OK", std::string(limit + 5000, 'a'), false))});
  EXPECT_FALSE(Fetch(unannounced.Url("/")));
  EXPECT_LE(largest, limit);
}

// Covers other schemes, a missing scheme, a missing host and ports outside 1 to 65535. Not even
// InvalidHost may fire, so the URL is checked before any lookup.
TEST_F(NMHttpTest, UrlsThatAreNotHttpAreRefusedBeforeAnyEvent) {
  for (const char* url : {"https://127.0.0.1/", "ftp://x/", "http://", "http://:80/", "http://127.0.0.1:0/",
                          "http://127.0.0.1:99999/", "127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(Fetch(url));
  }
  EXPECT_TRUE(Events.empty());
}

TEST_F(NMHttpTest, ExceptionsOfHandlersPassThroughGet) {
  TLoopbackServer server({Send(HttpReply("HTTP/1.0 200 OK", "abc"))});
  Http.OnPacketRecvd = [](TObject*) { throw std::logic_error("handler"); };
  // Calls Get directly, as the handler's exception must come out with its own type and not turned
  // into ENMHttpError.
  EXPECT_THROW(Http.Get(server.Url("/")), std::logic_error);
}

}  // namespace
