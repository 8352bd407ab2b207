// The rate request through a real proxy with Basic authorisation: the
// proxy is started beside this program (see with-tinyproxy.sh) and named
// in TARVO_TINYPROXY_PORT, _USER and _PASSWORD; the origin is a loopback
// server of this program.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#include "support/RateRequestFixture.h"
#include "conduit/SyncDecl.h"

extern "C" int32_t TARVO_CDECL SyncYieldCycles(uint16_t) { return 0; }

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class ProxyTest : public RateRequestTest {
protected:
  void SetUp() override {
    RateRequestTest::SetUp();
    const std::string port = Env("TARVO_TINYPROXY_PORT");
    if (port.empty()) GTEST_SKIP() << "no proxy started beside this test";
    UseProxy((uint16_t)std::atoi(port.c_str()));
    Proxy_Authorize = true;
    UserName = Env("TARVO_TINYPROXY_USER");
    Password = Env("TARVO_TINYPROXY_PASSWORD");
    ControlRecord[FlagsOffset] = 0x90;
  }
};

TEST_F(ProxyTest, RightCredentialsReachTheOriginAndStoreRates) {
  TLoopbackServer origin({Send(HttpReply("HTTP/1.0 200 OK", RatesBody()))});
  StartRateRequest(origin.Url("/cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE));
  EXPECT_EQ(origin.Connections(), 1);
  // The proxy passes the request on in origin form, without the credentials.
  const std::string request = origin.Request();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE " HTTP/1.0");
  EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("Proxy-Authorization")));
  EXPECT_TRUE(ReplyParsed);
  EXPECT_EQ(RefreshStatus, RefreshNone);
  EXPECT_EQ(ResultField(), ResultRatesStored);
  EXPECT_DOUBLE_EQ(Rate("USD"), 1.0825);
}

TEST_F(ProxyTest, MissingOrWrongCredentialsAreAnHttpError) {
  // The proxy answers 407 without credentials and 401 to wrong ones.
  const std::pair<const char*, bool> cases[] = {{"missing", false}, {"wrong", true}};
  for (const auto& [name, authorize] : cases) {
    SCOPED_TRACE(name);
    RefreshStatus = RefreshNone;
    TLoopbackServer origin({Send(HttpReply("HTTP/1.0 200 OK", RatesBody()))});
    Proxy_Authorize = authorize;
    Password = "wrong";
    StartRateRequest(origin.Url("/cgi-bin/currency.pl?&S=" TARVO_TEST_CLIENT_CODE));
    if (!authorize) {
      EXPECT_EQ(Form1->NMHTTP1.Header.substr(9, 3), "407");
    }
    EXPECT_EQ(RefreshStatus, RefreshHttpError);
    EXPECT_FALSE(ReplyParsed);
    EXPECT_EQ(origin.Connections(), 0);
    EXPECT_EQ(ControlRecord[FlagsOffset], 0x90);
  }
}

}  // namespace
