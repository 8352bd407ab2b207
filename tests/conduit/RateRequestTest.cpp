// The rate request: the bytes it sends for each proxy setting, the URLs,
// when the reply is parsed, and the refresh status of every ending.
#include <cstdio>
#include <string>
#include <vector>

#include "support/RateRequestFixture.h"
#include "conduit/SyncDecl.h"

// The keep-alive thread of RefreshRates needs nothing of a Sync Manager here.
extern "C" int32_t TARVO_CDECL SyncYieldCycles(uint16_t) { return 0; }

namespace {

// A DNS label may hold at most 63 characters, so this one of 64 cannot be looked up, whatever name
// server the machine uses.
const std::string UnresolvableHost = std::string(64, 'x') + ".invalid";

// A second, independent implementation, so that EncodeBase64 is checked against something other
// than itself. Decoding stops at the first padding sign or foreign character, and leftover bits
// short of a byte are dropped.
std::string Decode64(const std::string& text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    if (c == '=' || !at) break;
    bits = bits << 6 | (uint32_t)(at - alphabet);
    // Each character adds six bits; once eight are waiting, the oldest eight leave as a byte. For
    // "Zg==", Z is 25 and g is 32: 25 * 64 + 32 = 1632 with 12 bits, shifted right by 4 gives 102,
    // the letter f. The mask removes bits already used.
    if ((count += 6) >= 8) bytes += (char)(bits >> (count -= 8) & 0xFF);
  }
  return bytes;
}

std::string Encode(const std::string& text, uint16_t* length = nullptr) {
  // Pointer and size are passed separately, so zero bytes inside the text are encoded like others.
  return EncodeBase64(reinterpret_cast<const uint8_t*>(text.data()), text.size(), length);
}

TEST(EncodeBase64, StandardVectorsAndLength) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    // Starts at a value no vector produces, so a length left unwritten shows up, even for empty
    // input.
    uint16_t length = 999;
    EXPECT_EQ(Encode(in, &length), out) << in;
    EXPECT_EQ(length, std::strlen(out));
  }
  // These bytes bring out both special characters, + and /, and begin with a zero byte that string
  // handling by terminator would cut off.
  const std::string all = {'\0', '\xFF', '\xFE', '\x3E', '\x3F'};
  EXPECT_EQ(Encode(all), "AP/+Pj8=");
}

TEST(EncodeBase64, LongInputIsEncodedWhole) {
  std::string bytes;
  // As 7 is odd, i * 7 runs through all 256 byte values before it repeats.
  for (int i = 0; i < 5000; ++i) bytes += (char)(i * 7);
  uint16_t length = 0;
  const std::string text = Encode(bytes, &length);
  // 5000 bytes make 1666 full groups of three and one of two, so 1667 groups of four characters:
  // 6668.
  EXPECT_EQ(text.size(), 6668u);
  EXPECT_EQ(length, 6668);
  EXPECT_EQ(Decode64(text), bytes);
}

// Through a proxy the request line carries the absolute URL; the header
// lines that follow the component's own depend on the settings.
TEST_F(RateRequestTest, RequestBytesForEachProxySetting) {
  // The authorisation line appears when a named proxy is in use, authorisation is on and at least
  // one of user and password is filled. The colon stays when one is empty, so an empty password
  // encodes "user:" and an empty user ":pw".
  struct Case {
    const char* Name;
    bool UseProxy;
    bool NameProxy;
    bool Authorize;
    const char* User;
    const char* Pass;
    const char* Authorization;  // the expected value, or null for no line
  } cases[] = {
      {"direct", false, true, false, "user", "pass", nullptr},
      {"authorisation without proxy", false, true, true, "user", "pass", nullptr},
      {"proxy on but empty", true, false, true, "user", "pass", nullptr},
      {"proxy with credentials", true, true, true, "user", "pass", "Basic dXNlcjpwYXNz"},
      {"empty password", true, true, true, "user", "", "Basic dXNlcjo="},
      {"empty user name", true, true, true, "", "pw", "Basic OnB3"},
      {"no credentials", true, true, true, "", "", nullptr},
      {"authorisation off", true, true, false, "user", "pass", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoopbackServer server({Send(HttpReply("HTTP/1.0 404 Not Found", "no"))});
    Use_Proxy = c.UseProxy;
    Proxy = c.NameProxy ? "127.0.0.1" : "";
    Port = server.Port();
    Proxy_Authorize = c.Authorize;
    UserName = c.User;
    Password = c.Pass;
    const bool proxied = c.UseProxy && c.NameProxy;
    const std::string url = server.Url("/cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE);

    StartRateRequest(url);

    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    std::string expected = "GET " + (proxied ? url : "/cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE) +
                           " HTTP/1.0\r\nHost: " + host + "\r\nAccept: */*\r\nUser-Agent: TarvoPalm-NMHTTP/1.0\r\n";
    // Order matters, as the whole request is compared: the credentials stand after the component's
    // own lines and before the two fixed ones.
    if (c.Authorization) expected += std::string("Proxy-Authorization: ") + c.Authorization + "\r\n";
    expected += "GS-ignore: cache\r\nConnection: Close\r\n\r\n";
    EXPECT_EQ(server.Request(), expected);
    EXPECT_EQ(Form1->NMHTTP1.Proxy, proxied ? "127.0.0.1" : "");
    // The port follows the proxy switch alone, so it is set even when the proxy name is empty and
    // the request goes out directly.
    EXPECT_EQ(Form1->NMHTTP1.ProxyPort, c.UseProxy ? server.Port() : 0);
    EXPECT_EQ(RefreshStatus, RefreshHttpError);
  }
}

TEST_F(RateRequestTest, HeaderNamesMatchWithoutRegardToCaseAndKeepTheirPlace) {
  UseProxy(8080, "proxy");
  Proxy_Authorize = true;
  UserName = "u";
  // A reference into the component, so assigning to lines replaces the headers the handler will
  // edit. The handler is called directly and nothing is sent.
  std::vector<std::string>& lines = Form1->NMHTTP1.HeaderInfo;
  lines = {"GET / HTTP/1.0", "proxy-authorization: old", "CONTENT-TYPE: text/html", "connection: keep-alive",
           "Content-type: second"};
  Form1->NMHTTP1AboutToSend(&Form1->NMHTTP1);
  // A matched name is rewritten where it stood, in its standard spelling, and a missing one is
  // appended. Of the two content type lines the first is removed and the second stays, so one call
  // takes away one line per name.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET / HTTP/1.0", "Proxy-Authorization: Basic dTo=", "Connection: Close",
                                              "Content-type: second", "GS-ignore: cache"}));
  Use_Proxy = false;
  lines = {"GET / HTTP/1.0", "Proxy-Authorization: Basic old", "Proxy-Authorization: Basic older"};
  Form1->NMHTTP1AboutToSend(&Form1->NMHTTP1);
  // Without a proxy the first credentials line is removed, and again just that one. Neither fixed
  // line was present, so both are appended, GS-ignore before Connection.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET / HTTP/1.0", "Proxy-Authorization: Basic older", "GS-ignore: cache",
                                              "Connection: Close"}));
}

TEST_F(RateRequestTest, CredentialsOf96BytesAndMoreAreSentWhole) {
  for (std::size_t size : {96u, 97u, 300u}) {
    SCOPED_TRACE(size);
    TLoopbackServer proxy({Send(HttpReply("HTTP/1.0 404 Not Found", "no"))});
    UseProxy(proxy.Port());
    Proxy_Authorize = true;
    // The colon and "pass" make up the other five bytes, so the text to encode is exactly size
    // bytes long.
    UserName = std::string(size - 5, 'u');
    Password = "pass";
    StartRateRequest("http://127.0.0.1:1/");
    const std::string request = proxy.Request();
    const std::string prefix = "Proxy-Authorization: Basic ";
    const std::size_t at = request.find(prefix);
    ASSERT_NE(at, std::string::npos);
    // The value is cut at the first line end, so a line break inserted into long Base64 would
    // shorten it and fail the next check. Its length is four characters per started group of
    // three: 128, 132 and 400.
    const std::string value = request.substr(at + prefix.size(), request.find("\r\n", at) - at - prefix.size());
    EXPECT_EQ(value.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(Decode64(value), UserName + ":" + Password);
  }
}

TEST_F(RateRequestTest, CurrentAndDatedRatesUrls) {
  EXPECT_EQ(CurrentRatesUrl(), RateServiceBaseAddress() + "/cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE);
  // The day, month and year go into the URL as given, without a check that such a date exists.
  EXPECT_EQ(DatedRatesUrl(0, 13, 2107), RateServiceBaseAddress() + "/cgi-bin/d_currency.pl?D=0_13_2107_&S=" TARVO_TEST_CLIENT_CODE);

  struct Case {
    uint8_t Flags;
    std::string Path;
    uint8_t FlagsAfter;
  } cases[] = {
      {0x90, "/cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE, 0x90},
      {0xC0, "/cgi-bin/d_currency.pl?D=5_3_2003_&S=" TARVO_TEST_CLIENT_CODE, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    TLoopbackServer proxy({Send(HttpReply("HTTP/1.0 404 Not Found", "no"))});
    UseProxy(proxy.Port());
    ControlRecord[FlagsOffset] = c.Flags;
    // Set to a nonzero value so that the clearing of this second flag byte can be seen: the dated
    // request zeroes it, the current one leaves it.
    ControlRecord[FlagsOffset + 1] = 0x05;
    ControlRecord[QueryDateOffset] = 0x2E;
    ControlRecord[QueryDateOffset + 1] = 0x65;
    RefreshRates();
    const std::string request = proxy.Request();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + RateServiceBaseAddress() + c.Path + " HTTP/1.0");
    // The dated request is used up once made, although the reply was a 404: 0xC0 comes back as
    // 0x80. The query date itself is kept.
    EXPECT_EQ(ControlRecord[FlagsOffset], c.FlagsAfter);
    EXPECT_EQ(ControlRecord[FlagsOffset + 1], c.Flags == 0xC0 ? 0 : 0x05);
    EXPECT_EQ(ControlRecord[QueryDateOffset], 0x2E);
    EXPECT_EQ(ControlRecord[QueryDateOffset + 1], 0x65);
  }
}

TEST_F(RateRequestTest, AnnouncedLengthIsAwaitedBeforeTheParse) {
  // 120 bytes in two blocks; USD comes only in the second.
  std::string body = RatesBody();
  body.resize(120, ' ');
  const std::string reply = HttpReply("HTTP/1.1 200 OK", body);
  // The last 100 bytes are held back, so the first block ends 20 bytes into the body, within or
  // just after its DATE line.
  const std::size_t split = reply.size() - 100;
  TLoopbackServer proxy({Send(reply.substr(0, split)), Pause(150), Send(reply.substr(split)), Hold()});
  UseProxy(proxy.Port());
  ControlRecord[FlagsOffset] = 0x90;
  RefreshRates();
  // The server keeps the connection open after the second block, so it is the announced length
  // that ends the download, not a close.
  EXPECT_TRUE(ReplyParsed);
  EXPECT_EQ(Form1->NMHTTP1.Body.size(), 120u);
  EXPECT_EQ(RefreshStatus, RefreshNone);
  EXPECT_EQ(ResultField(), ResultRatesStored);
  EXPECT_DOUBLE_EQ(Rate("USD"), 1.0825);
}

// A body without a length is whole only when the server closes; a chunked
// one once its last chunk is in. Either is parsed once, whole.
TEST_F(RateRequestTest, BodyWithoutLengthOrChunkedIsParsedWhole) {
  // Chunk sizes are hexadecimal, in either case: 15 is 21 bytes, A and a are 10. The EUR rate is
  // split between two chunks, 0.943 and 1, so chunks have to be joined before parsing.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "15\r\nDATE=5_3_2003_14_30\r\n\r\n"
                              "A\r\nUSD=1.0825\r\n"
                              "a\r\n;EUR=0.943\r\n"
                              "2\r\n1;\r\n0\r\n\r\n";
  // Both scripts break off inside the data. In the first, a parse before the close would read USD
  // as 1 instead of 1.0825.
  struct Case {
    const char* Name;
    std::vector<TServerStep> Script;
  } cases[] = {
      {"until the close", {Send(HttpReply("HTTP/1.1 200 OK", "DATE=5_3_2003_14_30\r\nUSD=1", false)), Pause(300),
                           Send(".0825;EUR=0.9431;")}},
      {"chunked", {Send(chunked.substr(0, 60)), Pause(300), Send(chunked.substr(60)), Hold()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Rebuilds the fixture by hand, because the cases share one test and would otherwise inherit
    // the rates and status of the case before.
    TearDown();
    SetUp();
    TLoopbackServer proxy(c.Script);
    UseProxy(proxy.Port());
    ControlRecord[FlagsOffset] = 0x90;
    RefreshRates();
    EXPECT_TRUE(ReplyParsed);
    EXPECT_EQ(RefreshStatus, RefreshNone);
    EXPECT_DOUBLE_EQ(Rate("USD"), 1.0825);
    EXPECT_DOUBLE_EQ(Rate("EUR"), 0.9431);
  }
}

// Every ending but a parsed 200 and the three failure events is a failed
// download, with the images left as they were.
TEST_F(RateRequestTest, EveryUnparsedEndingIsAFailedDownload) {
  // One byte over 1 MiB, the smallest body that must be refused.
  const std::string big(1024 * 1024 + 1, ' ');
  // A null Message means that the text is not compared. The date case sends a complete 200 whose
  // year, 2147483648, is one more than a signed 32-bit number holds.
  struct Case {
    const char* Name;
    std::vector<TServerStep> Script;
    uint8_t Status;
    const char* Message;
  } cases[] = {
      {"404 after its body", {Send(HttpReply("HTTP/1.1 404 Not Found", "missing"))}, RefreshHttpError,
       "TarvoPalm Conduit: Failed to connect - HTTP error"},
      {"204", {Send(HttpReply("HTTP/1.1 204 No Content", ""))}, RefreshNoRates, nullptr},
      {"200 without a body", {Send(HttpReply("HTTP/1.1 200 OK", ""))}, RefreshNoRates, nullptr},
      {"302", {Send(HttpReply("HTTP/1.1 302 Found", RatesBody()))}, RefreshNoRates, nullptr},
      {"status line too short", {Send("HTTP/1.1 20\r\n\r\n" + RatesBody())}, RefreshNoRates, nullptr},
      {"stall mid-body", {Send(HttpReply("HTTP/1.1 200 OK", RatesBody()).substr(0, 90)), Hold()}, RefreshNoRates,
       nullptr},
      {"short body", {Send(HttpReply("HTTP/1.1 200 OK", RatesBody()).substr(0, 90))}, RefreshNoRates, nullptr},
      {"silent server", {Hold()}, RefreshNoRates, nullptr},
      {"body over 1 MiB", {Send(HttpReply("HTTP/1.1 200 OK", big))}, RefreshNoRates, nullptr},
      {"date number too large", {Send(HttpReply("HTTP/1.1 200 OK", "DATE=1_1_2147483648_0_0\r\nUSD=2;"))},
       RefreshNoRates, nullptr},
      {"reset before the close, no length",
       {Send(HttpReply("HTTP/1.1 200 OK", RatesBody(), false).substr(0, 90)), Pause(100), Reset()}, RefreshNoRates,
       nullptr},
      {"stall, no length", {Send(HttpReply("HTTP/1.1 200 OK", RatesBody(), false).substr(0, 90)), Hold()},
       RefreshNoRates, nullptr},
      {"chunk framing that is not chunked",
       {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + RatesBody())}, RefreshNoRates, nullptr},
      {"two lengths that differ",
       {Send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\nContent-Length: 45\r\n\r\n" + RatesBody())}, RefreshNoRates,
       nullptr},
      {"longer than the download may take", Trickle(HttpReply("HTTP/1.1 200 OK", RatesBody()), 30),
       RefreshConnectionFailed, "TarvoPalm Conduit: Failed to connect - Connection failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case is recognised by the word "reset" in its name, so renaming it would turn off this
    // skip on machines where a reset does not arrive.
    if (std::string(c.Name).find("reset") != std::string::npos && !ResetsReachThePeer()) {
      std::printf("skipped here, no reset reaches the peer: %s\n", c.Name);
      continue;
    }
    TearDown();
    SetUp();
    // Short limits keep the silent and stalled cases brief. They are set after SetUp, which could
    // otherwise overwrite them. A stall counts as no rates, whereas the trickled reply that
    // outlasts the whole download counts as a failed connection.
    Form1->NMHTTP1.TimeOut = 300;
    Form1->NMHTTP1.DownloadLimit = 1000;
    TLoopbackServer proxy(c.Script);
    UseProxy(proxy.Port());
    ControlRecord[FlagsOffset] = 0x90;
    RefreshRates();
    EXPECT_EQ(RefreshStatus, c.Status);
    if (c.Message) {
      EXPECT_EQ(RefreshMessage, c.Message);
    }
    EXPECT_FALSE(ReplyParsed);
    // Flags and rates must be untouched, so a failed download leaves the request standing and
    // stores nothing.
    EXPECT_EQ(ControlRecord[FlagsOffset], 0x90);
    EXPECT_EQ(Rate("USD"), 0.0);
  }
}

TEST_F(RateRequestTest, ConnectionAndLookupFailuresAreRecordedByTheirEvents) {
  // Lives outside the loop so that its port stays occupied until the case that hangs on it has
  // run.
  TFullListener full;
  struct Case {
    const char* Name;
    std::string Host;
    uint16_t Port;
    uint8_t Status;
    const char* Message;
  } cases[] = {
      {"refused", "127.0.0.1", ClosedPort(), RefreshConnectionFailed,
       "TarvoPalm Conduit: Failed to connect - Connection failed"},
      {"connect hangs", "127.0.0.1", full.Port(), RefreshConnectionFailed,
       "TarvoPalm Conduit: Failed to connect - Connection failed"},
      {"proxy name unresolvable", UnresolvableHost, 8080, RefreshInvalidHost,
       "TarvoPalm Conduit: Failed to connect - Invalid host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    // Without a short timeout the hanging connect would hold up the test; it must end with the
    // same status and message as a refused one.
    Form1->NMHTTP1.TimeOut = 300;
    UseProxy(c.Port, c.Host);
    ControlRecord[FlagsOffset] = 0x90;
    RefreshRates();
    EXPECT_EQ(RefreshStatus, c.Status);
    EXPECT_EQ(RefreshMessage, c.Message);
    EXPECT_EQ(ControlRecord[FlagsOffset], 0x90);
  }

  // Directly, the rate service's own host is looked up.
  StartRateRequest("http://" + UnresolvableHost + "/cgi-bin/currency.pl?&S=1");
  EXPECT_EQ(RefreshStatus, RefreshInvalidHost);
}

}  // namespace
