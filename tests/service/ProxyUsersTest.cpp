/*
 * Takes htpasswd-style accounts from file text to the HTTP status a client gets. A helper writes a
 * file into one shared directory, TProxyUsers::Load reads it, and the loaded users are then asked
 * through Allows with a whole header, through Verify with a name and password, or through Answer
 * by way of a context. Accounts that must verify are made by the real htpasswd tool, so those
 * tests skip where it is missing; the refusal and Base64 tests run without it. Tests use different
 * file names, so that they do not overwrite each other's accounts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/ProxyUsers.h"
#include "support/BasicCredentials.h"
#include "service/RateAnswer.h"

using namespace RateService;

namespace {

std::filesystem::path TestDirectory() {
  const char* root = std::getenv("TARVO_TEST_TMP");
  std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / "users";
  // The directory is kept between runs and not emptied. No test may write a file called "missing"
  // here, since one case needs that path to be absent.
  std::filesystem::create_directories(directory);
  return directory;
}

// One account line as htpasswd writes it with the given hash option.
std::string HtpasswdLine(const char* option, const char* user, const char* password) {
  // The option is joined to -nb, so "B" gives -nbB: print to standard output, take the password
  // from the command line, use bcrypt. Single quotes keep the shell from splitting "pa:ss wörd";
  // the arguments themselves must hold no single quote.
  const std::string command = std::string("htpasswd -nb") + option + " '" + user + "' '" + password + "' 2>/dev/null";
  std::string line;
  // If the pipe cannot be opened or the tool prints nothing, the line stays empty, which the
  // prefix checks in the first test report.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
    pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::filesystem::path WriteFile(const char* name, const std::string& text) {
  const std::filesystem::path path = TestDirectory() / name;
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // a caller loads the path. Opening it truncates what an earlier run left.
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(ProxyUsers, ChecksTheHashesHtpasswdWrites) {
  if (std::system("command -v htpasswd >/dev/null") != 0) GTEST_SKIP() << "htpasswd is missing (apache2-utils)";
  const std::string bcrypt = HtpasswdLine("B", "alice", "s3cret"), sha256 = HtpasswdLine("2", "bob", "pa:ss wörd"),
                    sha512 = HtpasswdLine("5", "carol", "x");
  // rfind with position 0 can match only at the start. These checks show that the tool made the
  // three intended kinds, so a later mismatch is about verifying and not about a differently
  // hashed line.
  ASSERT_EQ(bcrypt.rfind("alice:$2y$", 0), 0u) << bcrypt;
  ASSERT_EQ(sha256.rfind("bob:$5$", 0), 0u) << sha256;
  ASSERT_EQ(sha512.rfind("carol:$6$", 0), 0u) << sha512;
  // The accounts are mixed with a comment, an empty line and a CRLF ending, none of which may
  // become part of a name or hash.
  const auto users = TProxyUsers::Load(WriteFile("users", "# accounts\n" + bcrypt + "\n" + sha256 + "\r\n\n" + sha512 +
                                                              "\n").string());
  ASSERT_TRUE(users) << users.Message();
  // substr(6) cuts "Basic " off the helper's header and leaves the encoded part. Cases can then
  // show that the scheme's case and extra blanks do not matter, while correct credentials under
  // another scheme are refused.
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
  const std::string good = "carol:$2y$05$abcdefghijklmnopqrstuuNIa2uLqi6Pi0V.Nn7Pv1tiJlh3G1oUe";
  // A SHA-256 crypt digest has 43 characters and a SHA-512 one 86, so lines built this way fail
  // for the reason under test and not for their length.
  const std::string sha = "$5$saltsalt$" + std::string(43, 'a');
  // Reasons that name a line start with the file name, so they match whatever the directory is.
  // Comments count as lines: in "twice" the account is on 1, "#" on 2 and the repeat on 3.
  // NotReadable tells a file that could not be read from one whose content is refused.
  const struct {
    std::string Path;
    const char* Reason;
    bool NotReadable;
  } cases[] = {
      {(TestDirectory() / "missing").string(), "cannot read", true},
      {WriteFile("plain", good + "\nbob:secret\n").string(), "plain:2: bob's hash is not a bcrypt, SHA-256 or SHA-512", false},
      {WriteFile("md5", "alice:$apr1$abc$def\n").string(),
       "md5:1: alice's hash is htpasswd's default MD5 ($apr1$), which is not taken: make it again with htpasswd -B", false},
      {WriteFile("garbage", "alice:$2y$garbage\n").string(), "garbage:1: alice's hash is not a well-formed bcrypt", false},
      {WriteFile("cost", "alice:$2y$31$abcdefghijklmnopqrstuuNIa2uLqi6Pi0V.Nn7Pv1tiJlh3G1oUe\n").string(),
       "cost:1: alice's hash has bcrypt cost 31: from 4 to 17", false},
      {WriteFile("rounds", "alice:$6$rounds=999999999$salt$" + std::string(86, 'a') + "\n").string(),
       "rounds:1: alice's hash asks for 999999999 rounds: at most 1000000", false},
      {WriteFile("short", "alice:$5$salt$abc\n").string(), "short:1: alice's hash is not a well-formed SHA crypt", false},
      {WriteFile("blank", good + "\n alice:" + sha + "\n").string(), "blank:2: the user name ' alice' has blanks", false},
      {WriteFile("twice", good + "\n#\n" + good + "\n").string(), "twice:3: carol is listed twice (also on line 1)", false},
      {WriteFile("nocolon", "alice\n").string(), "nocolon:1: not user:hash", false},
      {WriteFile("noname", ":" + sha + "\n").string(), "noname:1: no user name", false},
      {WriteFile("nul", std::string("alice:") + sha + std::string(1, '\0') + "\n").string(), "nul:1: a NUL byte", false},
      {WriteFile("empty", "\n# none\n").string(), "empty: no users", false},
  };
  for (const auto& test : cases) {
    const auto users = TProxyUsers::Load(test.Path);
    ASSERT_FALSE(users) << test.Path;
    EXPECT_THAT(users.Message(), ::testing::HasSubstr(test.Reason));
    EXPECT_EQ(users.Error().NotReadable, test.NotReadable) << test.Path;
  }
}

TEST(ProxyUsers, BlanksAfterAHashAreDroppedWithAWarning) {
  if (std::system("command -v htpasswd >/dev/null") != 0) GTEST_SKIP() << "htpasswd is missing (apache2-utils)";
  const auto users = TProxyUsers::Load(WriteFile("trailing", HtpasswdLine("5", "alice", "s3cret") + " \t\n").string());
  ASSERT_TRUE(users) << users.Message();
  // The count is asserted first, because the next line indexes the list.
  ASSERT_EQ(users.Value().Warnings().size(), 1u);
  EXPECT_THAT(users.Value().Warnings()[0], ::testing::HasSubstr("trailing:1: blanks after alice's hash, dropped"));
  EXPECT_TRUE(users.Value().Allows(Basic("alice:s3cret")));
}

TEST(ProxyUsers, APasswordWithANulMatchesNothing) {
  if (std::system("command -v htpasswd >/dev/null") != 0) GTEST_SKIP() << "htpasswd is missing (apache2-utils)";
  for (const char* option : {"B", "5"}) {
    const auto users = TProxyUsers::Load(WriteFile("nul-password", HtpasswdLine(option, "alice", "s3cret") + "\n").string());
    ASSERT_TRUE(users) << users.Message();
    EXPECT_TRUE(users.Value().Verify("alice", "s3cret")) << option;
    // The explicit lengths keep the NUL in the string: 6 + 1 + 4 = 11 here, and 6 more for
    // "alice:" below makes 17. Without them the string would end at the NUL and be the right
    // password. A hash function taking a C string would likewise see just "s3cret".
    EXPECT_FALSE(users.Value().Verify("alice", std::string("s3cret\0more", 11))) << option;
    EXPECT_FALSE(users.Value().Allows(Basic(std::string("alice:s3cret\0more", 17)))) << option;
    EXPECT_FALSE(users.Value().Verify("nobody", "s3cret")) << option;
  }
}

TEST(ProxyUsers, EveryRequestWithoutValidCredentialsGets407) {
  if (std::system("command -v htpasswd >/dev/null") != 0) GTEST_SKIP() << "htpasswd is missing (apache2-utils)";
  const auto users = TProxyUsers::Load(WriteFile("one", HtpasswdLine("B", "alice", "s3cret") + "\n").string());
  ASSERT_TRUE(users) << users.Message();
  TAnswerContext context;
  // The context holds a pointer into users, which must outlive it. No book is set, so these
  // requests have to be settled before rates are needed.
  context.Users = &users.Value();
  context.ClientCodes = {"10473-CONDUIT2-58210"};
  // One target is a known request with an accepted code, the other a path that does not exist.
  // Both give 407, so credentials are checked before the target is.
  for (const char* target : {"http://127.0.0.1:8765/cgi-bin/currency.pl?&S=10473-CONDUIT2-58210", "/elsewhere"}) {
    for (const std::optional<std::string>& header :
         {std::optional<std::string>(), std::optional<std::string>(Basic("alice:wrong"))}) {
      const TAnswer answer = Answer(context, "GET", target, header);
      EXPECT_EQ(answer.Status, 407) << target;
      EXPECT_TRUE(answer.AskForCredentials);
    }
  }
  // With valid credentials the same context gives the ordinary refusals.
  EXPECT_EQ(Answer(context, "CONNECT", "example.com:443", Basic("alice:s3cret")).Status, 403);
  EXPECT_EQ(Answer(context, "GET", "/elsewhere", Basic("alice:s3cret")).Status, 404);
}

TEST(DecodeBase64, PaddingAndAlphabet) {
  // Four characters carry three bytes; "YQ==" carries one and "YWI=" two. The "?" stands for a
  // refusal, which keeps it apart from the empty text that "" decodes to.
  EXPECT_EQ(DecodeBase64("YWxpY2U6czNjcmV0").value_or("?"), "alice:s3cret");
  EXPECT_EQ(DecodeBase64("YQ==").value_or("?"), "a");
  EXPECT_EQ(DecodeBase64("YWI=").value_or("?"), "ab");
  EXPECT_EQ(DecodeBase64("").value_or("?"), "");
  // In order: a length that is no multiple of four, three pads, data after the padding, data
  // between pads, a character of the URL alphabet, and a line end after a complete group.
  for (const char* bad : {"YQ=", "Y===", "YQ==YQ==", "Y=Q=", "YW-j", "YWJj\n"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}
