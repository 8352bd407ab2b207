// Fetching from real loopback servers: HTTPS with a certificate made for
// the run, and plain HTTP. (Files: FetchFileTest.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "FetchAttempt.h"
#include "UpstreamServer.h"
#include "service/sources/Fetch.h"

using namespace RateService;
using namespace RateServiceTest;

namespace {

// Holds characters with a meaning in a URL's query, so it arrives whole only when it is escaped
// there: a bare & would end the access_key parameter early. Its first three characters need no
// escaping, so the search for them in error texts finds the key in either form.
const std::string Key = "k3y/with+chars&=";

// Shares three servers among its tests: HTTPS with a fitting certificate, HTTPS with one made for
// another host, and plain HTTP. They are static and start once for the suite, so a test must not
// leave a change behind that another would notice.
class Fetching : public ::testing::Test {
 protected:
  // Order matters here: the folder comes first, then the documents and certificates in it, and
  // last the servers that are given them.
  static void SetUpTestSuite() {
    Folder = TestFolder() + "/fetch";
    std::system(("rm -rf '" + Folder + "' && mkdir -p '" + Folder + "/root/keyed'").c_str());
    Root = Folder + "/root";
    for (const char* name : {"ecb-daily.xml", "ecb-hist.xml", "json-latest.json"})
      WriteText(Root + "/" + name, ReadText(FixturePath(name)));
    Daily = ReadText(FixturePath("ecb-daily.xml"));
    // Both certificates name the same address and differ in their signer, so when a fetch that
    // trusts OtherCa fails, the signature is the reason and not the host.
    GoodCa = MakeCertificate(Folder, "good", "IP:127.0.0.1");
    OtherCa = MakeCertificate(Folder, "other", "IP:127.0.0.1");
    WrongHostCa = MakeCertificate(Folder, "wronghost", "DNS:rates.example,IP:127.0.0.2");
    // Only paths under /keyed/ ask for the key; the other tests fetch from this same server
    // without one.
    Https = std::make_unique<TUpstreamServer>(Root, GoodCa, Folder + "/good-key.pem",
                                              std::vector<std::string>{"--key-required", Key});
    WrongHost = std::make_unique<TUpstreamServer>(Root, WrongHostCa, Folder + "/wronghost-key.pem");
    Http = std::make_unique<TUpstreamServer>(Root);
  }
  static void TearDownTestSuite() {
    // Static members would otherwise keep the servers until the program exits, past the end of
    // this suite.
    Https.reset();
    WrongHost.reset();
    Http.reset();
  }

  // An empty ca leaves the system's store to decide, which does not know the certificates made
  // here; for plain HTTP it makes no difference. The 10 seconds keep a server that hangs from
  // holding up the run.
  static TFetchOptions Trusting(const std::string& ca) {
    TFetchOptions options;
    options.CaFile = ca;
    options.TimeoutSeconds = 10;
    return options;
  }

  static inline std::string Folder, Root, Daily, GoodCa, OtherCa, WrongHostCa;
  static inline std::unique_ptr<TUpstreamServer> Https, WrongHost, Http;
};

TEST_F(Fetching, HttpsWithTheCaFileThenNotModified) {
  const std::string url = Https->Base() + "/ecb-daily.xml";
  const TAttempt first = Try(url, {}, Trusting(GoodCa));
  ASSERT_EQ(first.Outcome, TAttempt::Fetched) << first.Error;
  EXPECT_EQ(first.Body, Daily);
  EXPECT_FALSE(first.State.ETag.empty());
  EXPECT_FALSE(first.State.LastModified.empty());

  // Passes the validators of the first reply back, which turns this into a conditional request.
  const TAttempt second = Try(url, first.State, Trusting(GoodCa));
  ASSERT_EQ(second.Outcome, TAttempt::NotModified) << second.Error;
  EXPECT_TRUE(second.Body.empty());
  // The state must survive a reply without a body, or the fetch after this one would have nothing
  // to send and would load the whole document again.
  EXPECT_EQ(second.State.ETag, first.State.ETag);
  EXPECT_EQ(second.State.LastModified, first.State.LastModified);

  // Last-Modified alone is enough; a stale ETag fetches again.
  TFetchState dateOnly;
  dateOnly.LastModified = first.State.LastModified;
  EXPECT_EQ(Try(url, dateOnly, Trusting(GoodCa)).Outcome, TAttempt::NotModified);
  TFetchState stale = first.State;
  // Last-Modified still matches here, so this also shows which validator wins: in HTTP a server
  // that gets If-None-Match ignores If-Modified-Since.
  stale.ETag = "\"0000\"";
  const TAttempt again = Try(url, stale, Trusting(GoodCa));
  EXPECT_EQ(again.Outcome, TAttempt::Fetched) << again.Error;
  EXPECT_EQ(again.State.ETag, first.State.ETag);
}

TEST_F(Fetching, PlainHttp) {
  const TAttempt result = Try(Http->Base() + "/ecb-daily.xml", {}, Trusting(""));
  ASSERT_EQ(result.Outcome, TAttempt::Fetched) << result.Error;
  EXPECT_EQ(result.Body, Daily);
}

TEST_F(Fetching, CertificateThatDoesNotMatchIsRefused) {
  // Each row has one fault. The second trusts the CA that really signed the server's certificate,
  // so only the host name can fail; the first and third reach a server with the right name but
  // trust the wrong signer or none of ours.
  const struct {
    const char* Name;
    std::string Url;
    std::string Ca;
  } cases[] = {
      {"signed by another CA", Https->Base() + "/ecb-daily.xml", OtherCa},
      {"made for another host", WrongHost->Base() + "/ecb-daily.xml", WrongHostCa},
      {"not in the system's store", Https->Base() + "/ecb-daily.xml", ""},
  };
  for (const auto& c : cases) {
    const TAttempt result = Try(c.Url, {}, Trusting(c.Ca));
    EXPECT_EQ(result.Outcome, TAttempt::Failed) << c.Name;
    EXPECT_TRUE(result.Body.empty()) << c.Name;
    EXPECT_THAT(result.Error, ::testing::HasSubstr(c.Url)) << c.Name << ": " << result.Error;
  }
}

TEST_F(Fetching, FailuresSayWhat) {
  // Two options that force a failure from a healthy server: a limit smaller than the history file,
  // and 1 second of patience against a reply held back for 5.
  TFetchOptions small = Trusting(GoodCa);
  small.MaxBytes = 4096;
  TFetchOptions quick = Trusting(GoodCa);
  quick.TimeoutSeconds = 1;
  // "onnect" and "imed out" leave out the first letter so that either case of it matches.
  // HttpStatus stays 0 unless the status itself is the failure: a truncated or oversized reply
  // carries 0 although the server did answer. The redirect row shows that a file URL, allowed when
  // asked for directly, cannot be reached through a server's redirect.
  const struct {
    const char* Name;
    std::string Url;
    TFetchOptions Options;
    const char* Reason;
    long HttpStatus = 0;  // the one the failure carries
  } cases[] = {
      {"server down", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/ecb-daily.xml", Trusting(""), "onnect"},
      {"not found", Https->Base() + "/nothing.xml", Trusting(GoodCa), "HTTP status 404", 404},
      {"server error", Https->Base() + "/status/503", Trusting(GoodCa), "HTTP status 503", 503},
      {"no content", Https->Base() + "/status/204", Trusting(GoodCa), ""},
      {"truncated", Https->Base() + "/truncated/ecb-hist.xml", Trusting(GoodCa), "bytes remaining"},
      {"too large", Https->Base() + "/ecb-hist.xml", small, "larger than 4096 bytes"},
      {"too slow", Https->Base() + "/stall/5", quick, "imed out"},
      {"redirect to a file", Https->Base() + "/redirect?to=file:///etc/hostname", Trusting(GoodCa), "\"file\" not supported"},
      {"another scheme", "ftp://127.0.0.1/ecb-daily.xml", Trusting(""), "not an http, https or file URL"},
  };
  for (const auto& c : cases) {
    const TAttempt result = Try(c.Url, {}, c.Options);
    if (std::string(c.Name) == "no content") {  // 2xx without a body: fetched, empty
      EXPECT_EQ(result.Outcome, TAttempt::Fetched) << result.Error;
      continue;
    }
    EXPECT_EQ(result.Outcome, TAttempt::Failed) << c.Name;
    EXPECT_TRUE(result.Body.empty()) << c.Name;
    EXPECT_THAT(result.Error, ::testing::HasSubstr(c.Reason)) << c.Name << ": " << result.Error;
    // A message has to stay on one line, whatever the library's own text contains.
    EXPECT_THAT(result.Error, ::testing::Not(::testing::HasSubstr("\n"))) << c.Name;
    EXPECT_EQ(result.HttpStatus, c.HttpStatus) << c.Name;
  }
}

TEST_F(Fetching, RedirectToHttpsIsFollowed) {
  const TAttempt result = Try(Https->Base() + "/redirect?to=/ecb-daily.xml", {}, Trusting(GoodCa));
  ASSERT_EQ(result.Outcome, TAttempt::Fetched) << result.Error;
  EXPECT_EQ(result.Body, Daily);
}

TEST_F(Fetching, ApiKeyInTheUrlOrAHeaderAndNeverInAnError) {
  TFetchOptions keyed = Trusting(GoodCa);
  keyed.ApiKey = Key;
  const std::string latest = ReadText(FixturePath("json-latest.json"));
  WriteText(Root + "/json-latest.json", latest);
  // The two ways to hand over the key: where the URL holds {key} the key takes its place, and
  // where it does not the key travels in a header. The server accepts both.
  for (const std::string& url : {Https->Base() + "/keyed/json-latest.json?access_key={key}",
                                 Https->Base() + "/keyed/json-latest.json"}) {
    const TAttempt result = Try(url, {}, keyed);
    ASSERT_EQ(result.Outcome, TAttempt::Fetched) << url << ": " << result.Error;
    EXPECT_EQ(result.Body, latest);
  }
  // A key with a line end in it is refused before anything is sent.
  TFetchOptions broken = keyed;
  // A line end inside a header's value would close that header and begin another, here X-Injected.
  broken.ApiKey = Key + "\r\nX-Injected: 1";
  const TAttempt refused = Try(Https->Base() + "/keyed/json-latest.json", {}, broken);
  EXPECT_EQ(refused.Outcome, TAttempt::Failed);
  EXPECT_THAT(refused.Error, ::testing::HasSubstr("control character"));
  EXPECT_THAT(refused.Error, ::testing::Not(::testing::HasSubstr("k3y")));
  // Without the key the source refuses.
  EXPECT_EQ(Try(Https->Base() + "/keyed/json-latest.json", {}, Trusting(GoodCa)).Outcome, TAttempt::Failed);

  const std::string down = "https://127.0.0.1:" + std::to_string(ClosedPort());
  // A name the C library refuses before it would ask any server.
  const std::string unresolvable = "http://" + std::string(64, 'x') + ".invalid/latest?access_key={key}";
  // Four failures that build their message from different points: a status with the key in the
  // URL, a refused connection, a status with the key in a header, and a name that cannot be
  // resolved. The last has a label of 64 letters, one more than DNS allows.
  for (const std::string& url : {Https->Base() + "/status/401?access_key={key}", down + "/latest?access_key={key}",
                                 Https->Base() + "/status/403", unresolvable}) {
    const TAttempt result = Try(url, {}, keyed);
    ASSERT_EQ(result.Outcome, TAttempt::Failed) << url;
    EXPECT_THAT(result.Error, ::testing::Not(::testing::HasSubstr("k3y")));
    EXPECT_THAT(result.Error, ::testing::HasSubstr("fetching"));
  }
}

TEST_F(Fetching, SystemProxyVariablesApply) {
  // Nothing listens on this port, so a fetch that honours the proxy must fail, although the server
  // it asks for is up.
  const int proxyPort = ClosedPort();
  const std::string closed = "http://127.0.0.1:" + std::to_string(proxyPort);
  const char* names[] = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
  // Only variables that were set get an entry, so one that was unset does not come back as an
  // empty one.
  std::map<std::string, std::string> saved;
  for (const char* name : names)
    if (const char* value = std::getenv(name)) saved[name] = value;
  for (const char* name : names) unsetenv(name);
  setenv("http_proxy", closed.c_str(), 1);
  const TAttempt viaProxy = Try(Http->Base() + "/ecb-daily.xml", {}, Trusting(""));
  // The proxy stays set, so the success of this second fetch can only come from the exemption.
  setenv("no_proxy", "127.0.0.1", 1);
  const TAttempt exempt = Try(Http->Base() + "/ecb-daily.xml", {}, Trusting(""));
  // Removes the test's own values first and then puts back the saved ones; a variable without a
  // saved value ends up unset, as it was.
  for (const char* name : names) unsetenv(name);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);

  EXPECT_EQ(viaProxy.Outcome, TAttempt::Failed);
  // The attempt went to the proxy's port, not the server's.
  EXPECT_THAT(viaProxy.Error, ::testing::HasSubstr("port " + std::to_string(proxyPort)));
  EXPECT_EQ(exempt.Outcome, TAttempt::Fetched) << exempt.Error;
}

}  // namespace
