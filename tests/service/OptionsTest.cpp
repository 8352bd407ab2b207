// The service's options: those of the sources come from their table, each
// source's key goes to that source alone, and every refusal says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "service/Options.h"

using namespace RateService;
using ::testing::HasSubstr;

namespace {

const char* const Code = "10473-CONDUIT2-58210";

TResult<TOptions, TStartError> Read(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--state-dir", "store"});
  return ReadOptions(arguments, Code);
}

std::string WriteFile(const char* name, const std::string& text) {
  const char* root = std::getenv("TARVO_TEST_TMP");
  const std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / "options";
  std::filesystem::create_directories(directory);
  std::ofstream(directory / name) << text;
  return (directory / name).string();
}

TEST(Options, EveryFeedOfTheTableIsAnOptionOfItsOwn) {
  const auto defaults = Read({});
  ASSERT_TRUE(defaults) << defaults.Message();
  const std::vector<TRateSource>& table = RateSources();
  ASSERT_EQ(defaults.Value().Sources.Sources.size(), table.size());
  for (std::size_t s = 0; s < table.size(); ++s) {
    const TSourceConfig& config = defaults.Value().Sources.Sources[s];
    EXPECT_EQ(config.Source, &table[s]);
    for (std::size_t f = 0; f < table[s].Feeds.size(); ++f) {
      const TFeedRow& feed = table[s].Feeds[f];
      SCOPED_TRACE(feed.Option);
      EXPECT_EQ(config.Urls.at(f), feed.Default);
      const std::string address = "file:///feeds/" + std::string(feed.Option) + "-{date}-{table}-{start}-{end}.doc";
      for (const std::vector<std::string>& form :
           {std::vector<std::string>{"--" + std::string(feed.Option), address},
            std::vector<std::string>{"--" + std::string(feed.Option) + "=" + address}}) {
        const auto read = Read(form);
        ASSERT_TRUE(read) << read.Message();
        EXPECT_EQ(read.Value().Sources.Sources[s].Urls[f], address);
      }
    }
  }
}

TEST(Options, AFamilyIsLeftOutWholeAndAnOptionSharedInItSetsEachRow) {
  const auto shared = Read({"--nbp-history", "file:///h/{table}-{start}-{end}.json"});
  ASSERT_TRUE(shared) << shared.Message();
  std::size_t rows = 0;
  for (const TSourceConfig& config : shared.Value().Sources.Sources)
    for (std::size_t f = 0; f < config.Urls.size(); ++f)
      if (std::string(config.Source->Feeds[f].Option) == "nbp-history") {
        EXPECT_EQ(config.Urls[f], "file:///h/{table}-{start}-{end}.json") << config.Source->Name;
        ++rows;
      }
  EXPECT_EQ(rows, 2u);  // tables A and B

  // --no-nbp, then one of its feeds given again after it.
  const auto without = Read({"--no-nbp", "--nbp-b", "b.json"});
  ASSERT_TRUE(without) << without.Message();
  for (const TSourceConfig& config : without.Value().Sources.Sources) {
    const bool family = config.Source->Family && std::string(config.Source->Family) == "nbp";
    for (std::size_t f = 0; f < config.Urls.size(); ++f) {
      SCOPED_TRACE(config.Source->Feeds[f].Option);
      if (!family) EXPECT_EQ(config.Urls[f], config.Source->Feeds[f].Default);
      else EXPECT_EQ(config.Urls[f], std::string(config.Source->Feeds[f].Option) == "nbp-b" ? "b.json" : "");
    }
  }
}

TEST(Options, AKeyGoesToItsOwnSourceOnly) {
  setenv("TARVO_RATES_API_KEY", "  from-the-environment\n", 1);
  const auto fromVariable = Read({});
  const auto fromFile = Read({"--json-key-file", WriteFile("key", "from-the-file\r\n")});
  unsetenv("TARVO_RATES_API_KEY");
  ASSERT_TRUE(fromVariable) << fromVariable.Message();
  ASSERT_TRUE(fromFile) << fromFile.Message();
  for (const auto& [read, key] : {std::pair{&fromVariable, "from-the-environment"}, std::pair{&fromFile, "from-the-file"}}) {
    for (const TSourceConfig& config : read->Value().Sources.Sources)
      EXPECT_EQ(config.ApiKey, std::string(config.Source->Name) == "json" ? key : "") << config.Source->Name;
    EXPECT_EQ(read->Value().Sources.Fetch.ApiKey, "");
  }
}

TEST(Options, RefusalsSayWhyWithTheirStatus) {
  const struct {
    std::vector<std::string> Arguments;
    int Status;
    const char* Reason;
  } cases[] = {
      {{"--json-historical", "http://127.0.0.1:1/latest"}, 64, "--json-historical: the URL must hold {date}"},
      {{"--ecb-daily"}, 64, "--ecb-daily needs a value"},
      {{"--ecb-weekly", "x"}, 64, "unknown argument '--ecb-weekly'"},
      {{"--offline=yes"}, 64, "unknown argument '--offline=yes'"},
      {{"--json-key-file", WriteFile("empty-key", "\n")}, 65, "is empty"},
      {{"--json-key-file", "/no/such/key"}, 66, "--json-key-file: cannot read /no/such/key"},
      {{"--config", WriteFile("nested", "# a comment\nconfig other\n")}, 65, "nested:2: a settings file cannot name another"},
      {{"--refresh", "0"}, 64, "not a number of seconds"},
      {{"--nbp-history", "http://127.0.0.1:1/{start}/{end}"}, 64, "--nbp-history: the URL must hold {table}"},
      {{"--nbp-gold-history", "http://127.0.0.1:1/{start}"}, 64, "--nbp-gold-history: the URL must hold {end}"},
      {{"--no-nbp=yes"}, 64, "--no-nbp takes no value"},
      {{"--trusted-proxy", "nginx.example"}, 64, "--trusted-proxy: 'nginx.example' is not an IP address"},
      {{"--trusted-proxy", "127.0.0.1:80"}, 64, "is not an IP address"},
  };
  for (const auto& test : cases) {
    const TResult<TOptions, TStartError> read = Read(test.Arguments);
    ASSERT_FALSE(read) << test.Arguments[0];
    EXPECT_EQ(read.Error().Status, test.Status) << test.Arguments[0];
    EXPECT_THAT(read.Message(), HasSubstr(test.Reason));
  }
}

TEST(Options, TrustedProxiesAreKeptAsTheServiceWritesAddresses) {
  const auto read = Read({"--trusted-proxy", "127.0.0.1", "--trusted-proxy=2001:DB8:0::1",
                          "--trusted-proxy", "::ffff:192.0.2.7", "--trusted-proxy", "127.0.0.1"});
  ASSERT_TRUE(read) << read.Message();
  EXPECT_EQ(read.Value().TrustedProxies, (std::set<std::string>{"127.0.0.1", "192.0.2.7", "2001:db8::1"}));
  EXPECT_TRUE(Read({}).Value().TrustedProxies.empty());
  EXPECT_THAT(UsageText(Code), HasSubstr("\n  --trusted-proxy ADDRESS   "));
}

TEST(Options, HelpListsEveryOptionOfTheTableInItsColumn) {
  const std::string help = UsageText(Code);
  for (const TRateSource& source : RateSources()) {
    std::vector<std::string> lines;
    for (const TFeedRow& feed : source.Feeds) lines.push_back(std::string("--") + feed.Option + " " + feed.Value);
    if (source.Key.Option) lines.push_back(std::string("--") + source.Key.Option + " FILE");
    for (const std::string& line : lines) {
      const std::size_t at = help.find("\n  " + line + " ");
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_EQ(help.find_first_not_of(' ', at + 3 + line.size()), at + 29) << line;
    }
  }
  EXPECT_THAT(help, HasSubstr("\n  --no-nbp "));
  EXPECT_THAT(help, HasSubstr("(default " + std::string(Code) + ")"));
  const auto asked = Read({"--help", "--bogus"});
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked.Value().Help);
}

}  // namespace

TEST(StoreCommand, TheStateDirectoryInBothFormsOrTheServicesDefault) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Directory;
    std::vector<std::string> Operands;
  } cases[] = {
      {{"--state-dir", "/srv/rates", "copy.sqlite"}, "/srv/rates", {"copy.sqlite"}},
      {{"copy.sqlite", "--state-dir=/srv/rates"}, "/srv/rates", {"copy.sqlite"}},
      {{"copy.sqlite"}, "/state/home/tarvo-rates", {"copy.sqlite"}},
      {{}, "/state/home/tarvo-rates", {}},
  };
  unsetenv("STATE_DIRECTORY");  // systemd's, which would come first
  setenv("XDG_STATE_HOME", "/state/home", 1);
  for (const auto& test : cases) {
    const auto read = ReadStoreCommand("backup", test.Arguments);
    ASSERT_TRUE(read) << read.Message();
    EXPECT_EQ(read.Value().StateDirectory, test.Directory);
    EXPECT_EQ(read.Value().Operands, test.Operands);
  }
  unsetenv("XDG_STATE_HOME");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--state-dir"}, {"--state-dir="}, {"--offline", "copy.sqlite"}}) {
    const auto read = ReadStoreCommand("backup", bad);
    ASSERT_FALSE(read) << bad[0];
    EXPECT_EQ(read.Error().Status, 64);
    EXPECT_THAT(read.Message(), ::testing::StartsWith("backup: "));
  }
}
