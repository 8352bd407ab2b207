#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/ProxyUsers.h"
#include "service/RateRequest.h"

using namespace RateService;

namespace {

std::filesystem::path TestDirectory() {
  const char* root = std::getenv("TARVO_TEST_TMP");
  std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / "users";
  std::filesystem::create_directories(directory);
  return directory;
}

// One account line as htpasswd writes it with the given hash option.
std::string HtpasswdLine(const char* option, const char* user, const char* password) {
  const std::string command = std::string("htpasswd -nb") + option + " '" + user + "' '" + password + "' 2>/dev/null";
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
    pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string Basic(const std::string& credentials) {
  static const char* Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    unsigned n = (unsigned char)credentials[i] << 16;
    if (i + 1 < credentials.size()) n |= (unsigned char)credentials[i + 1] << 8;
    if (i + 2 < credentials.size()) n |= (unsigned char)credentials[i + 2];
    out += Alphabet[n >> 18 & 63];
    out += Alphabet[n >> 12 & 63];
    out += i + 1 < credentials.size() ? Alphabet[n >> 6 & 63] : '=';
    out += i + 2 < credentials.size() ? Alphabet[n & 63] : '=';
  }
  return "Basic " + out;
}

std::filesystem::path WriteFile(const char* name, const std::string& text) {
  const std::filesystem::path path = TestDirectory() / name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(ProxyUsers, ChecksTheHashesHtpasswdWrites) {
  if (std::system("command -v htpasswd >/dev/null") != 0) GTEST_SKIP() << "htpasswd is missing (apache2-utils)";
  const std::string bcrypt = HtpasswdLine("B", "alice", "s3cret"), sha256 = HtpasswdLine("2", "bob", "pa:ss wörd"),
                    sha512 = HtpasswdLine("5", "carol", "x");
  ASSERT_EQ(bcrypt.rfind("alice:$2y$", 0), 0u) << bcrypt;
  ASSERT_EQ(sha256.rfind("bob:$5$", 0), 0u) << sha256;
  ASSERT_EQ(sha512.rfind("carol:$6$", 0), 0u) << sha512;
  const auto users = TProxyUsers::Load(WriteFile("users", "# accounts\n" + bcrypt + "\n" + sha256 + "\r\n\n" + sha512 +
                                                              "\n").string());
  ASSERT_TRUE(users) << users.Message();
  const struct {
    std::string Header;
    bool Allowed;
  } cases[] = {
      {Basic("alice:s3cret"), true},
      {Basic("bob:pa:ss wörd"), true},  // the password may hold a colon
      {Basic("carol:x"), true},
      {"basic  " + Basic("carol:x").substr(6) + " ", true},
      {Basic("alice:S3cret"), false},
      {Basic("alice:"), false},
      {Basic("alice"), false},
      {Basic("mallory:s3cret"), false},
      {Basic("bob:x"), false},
      {"Digest " + Basic("alice:s3cret").substr(6), false},
      {"Basic not*base64", false},
      {"Basic ", false},
      {"", false},
  };
  for (const auto& test : cases) EXPECT_EQ(users.Value().Allows(test.Header), test.Allowed) << test.Header;
}

TEST(ProxyUsers, AFileThatIsNotAnHtpasswdFileIsRefusedWithItsLine) {
  const struct {
    std::string Path;
    const char* Reason;
    bool NotReadable;
  } cases[] = {
      {(TestDirectory() / "missing").string(), "cannot read", true},
      {WriteFile("plain", "alice:$5$abc$def\nbob:secret\n").string(), "plain:2: not a user with a bcrypt", false},
      {WriteFile("md5", "alice:$apr1$abc$def\n").string(), "md5:1: not a user", false},
      {WriteFile("empty", "\n# none\n").string(), "empty: no users", false},
  };
  for (const auto& test : cases) {
    const auto users = TProxyUsers::Load(test.Path);
    ASSERT_FALSE(users) << test.Path;
    EXPECT_THAT(users.Message(), ::testing::HasSubstr(test.Reason));
    EXPECT_EQ(users.Error().NotReadable, test.NotReadable) << test.Path;
  }
}

TEST(ProxyUsers, EveryRequestWithoutValidCredentialsGets407) {
  if (std::system("command -v htpasswd >/dev/null") != 0) GTEST_SKIP() << "htpasswd is missing (apache2-utils)";
  const auto users = TProxyUsers::Load(WriteFile("one", HtpasswdLine("B", "alice", "s3cret") + "\n").string());
  ASSERT_TRUE(users) << users.Message();
  TAnswerContext context;
  context.Users = &users.Value();
  context.ClientCodes = {"10473-CONDUIT2-58210"};
  for (const char* target : {"http://127.0.0.1:8765/cgi-bin/currency.pl?&S=10473-CONDUIT2-58210", "/elsewhere"}) {
    for (const std::optional<std::string>& header :
         {std::optional<std::string>(), std::optional<std::string>(Basic("alice:wrong"))}) {
      const TAnswer answer = Answer(context, "GET", target, header);
      EXPECT_EQ(answer.Status, 407) << target;
      EXPECT_TRUE(answer.AskForCredentials);
    }
  }
  EXPECT_EQ(Answer(context, "CONNECT", "example.com:443", Basic("alice:s3cret")).Status, 403);
  EXPECT_EQ(Answer(context, "GET", "/elsewhere", Basic("alice:s3cret")).Status, 404);
}

TEST(DecodeBase64, PaddingAndAlphabet) {
  EXPECT_EQ(DecodeBase64("YWxpY2U6czNjcmV0").value_or("?"), "alice:s3cret");
  EXPECT_EQ(DecodeBase64("YQ==").value_or("?"), "a");
  EXPECT_EQ(DecodeBase64("YWI=").value_or("?"), "ab");
  EXPECT_EQ(DecodeBase64("").value_or("?"), "");
  for (const char* bad : {"YQ=", "Y===", "YQ==YQ==", "Y=Q=", "YW-j", "YWJj\n"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}
