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

// Handed to both ReadOptions and UsageText; the help test looks for it again as the text "(default
// ...)".
const char* const Code = "10473-CONDUIT2-58210";

// Puts "--state-dir store" in front of the case's own arguments, so that a test names just the
// options it is about and what it gives comes after. The list is taken by value: the insertion
// leaves the caller's alone, and a failure message can still print the case's first argument.
TResult<TOptions, TStartError> Read(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--state-dir", "store"});
  return ReadOptions(arguments, Code);
}

// The path of a file holding text, in the folder "options" under $TARVO_TEST_TMP, or under /tmp
// without it. The unnamed stream is closed at the end of its statement, so the text is on disk
// before the path is returned. A name used again replaces the earlier file, so a test must be done
// reading the first before it writes the second.
std::string WriteFile(const char* name, const std::string& text) {
  const char* root = std::getenv("TARVO_TEST_TMP");
  const std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / "options";
  std::filesystem::create_directories(directory);
  std::ofstream(directory / name) << text;
  return (directory / name).string();
}

// Walks the table instead of listing options by hand, so a row added to RateSources() is tested
// without a change here. It relies on the configurations having the table's order, and each one's
// Urls the order of its row's Feeds.
TEST(Options, EveryFeedOfTheTableIsAnOptionOfItsOwn) {
  const auto defaults = Read({});
  ASSERT_TRUE(defaults) << defaults.Message();
  const std::vector<TRateSource>& table = RateSources();
  ASSERT_EQ(defaults.Value().Sources.Sources.size(), table.size());
  for (std::size_t s = 0; s < table.size(); ++s) {
    const TSourceConfig& config = defaults.Value().Sources.Sources[s];
    // Pointers are compared: a configuration refers to the table's own row, not to a copy, so
    // RateSources() has to return the same table at each call.
    EXPECT_EQ(config.Source, &table[s]);
    for (std::size_t f = 0; f < table[s].Feeds.size(); ++f) {
      const TFeedRow& feed = table[s].Feeds[f];
      SCOPED_TRACE(feed.Option);
      EXPECT_EQ(config.Urls.at(f), feed.Default);
      // Holds all the placeholders at once, because some options refuse a URL that lacks theirs
      // ({date} for --json-historical, {table} for --nbp-history) and the same address is tried on
      // each feed.
      const std::string address = "file:///feeds/" + std::string(feed.Option) + "-{date}-{table}-{start}-{end}.doc";
      // Both spellings must give the same result: the value as an argument of its own, and joined
      // to the option by "=".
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
  // Counted because the check inside the loop runs only on a match: if no row had this option any
  // more, the loop alone would pass without checking a thing.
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
    // Family may be null, for a source that belongs to none, and a std::string must not be made
    // from a null pointer; so the pointer is tested first.
    const bool family = config.Source->Family && std::string(config.Source->Family) == "nbp";
    for (std::size_t f = 0; f < config.Urls.size(); ++f) {
      SCOPED_TRACE(config.Source->Feeds[f].Option);
      // Outside the family the defaults stay. Inside it --no-nbp empties each URL, and the later
      // --nbp-b fills its own again: nbp-b reads "b.json", the other feeds of the family "".
      if (!family) EXPECT_EQ(config.Urls[f], config.Source->Feeds[f].Default);
      else EXPECT_EQ(config.Urls[f], std::string(config.Source->Feeds[f].Option) == "nbp-b" ? "b.json" : "");
    }
  }
}

TEST(Options, AKeyGoesToItsOwnSourceOnly) {
  // The spaces and the line end around the key are there to be trimmed. The variable is still set
  // while the key file is read below, so that second read also shows that --json-key-file wins
  // over it.
  setenv("TARVO_RATES_API_KEY", "  from-the-environment\n", 1);
  const auto fromVariable = Read({});
  const auto fromFile = Read({"--json-key-file", WriteFile("key", "from-the-file\r\n")});
  // Unset before the assertions, since a failed ASSERT leaves the test at once and the variable
  // would stay set for the tests after it.
  unsetenv("TARVO_RATES_API_KEY");
  ASSERT_TRUE(fromVariable) << fromVariable.Message();
  ASSERT_TRUE(fromFile) << fromFile.Message();
  for (const auto& [read, key] : {std::pair{&fromVariable, "from-the-environment"}, std::pair{&fromFile, "from-the-file"}}) {
    for (const TSourceConfig& config : read->Value().Sources.Sources)
      EXPECT_EQ(config.ApiKey, std::string(config.Source->Name) == "json" ? key : "") << config.Source->Name;
    // Fetch has an ApiKey too, beside those of the sources; it stays empty, as a key there would
    // not be tied to the one source it is for.
    EXPECT_EQ(read->Value().Sources.Fetch.ApiKey, "");
  }
}

// The schedule: each row's publication time, changed or left out by
// --published-at, the settling delay, and no schedule for a source whose
// latest document is not fetched.
TEST(Options, TheScheduleComesFromTheRowsAndItsOptions) {
  const auto defaults = Read({});
  ASSERT_TRUE(defaults) << defaults.Message();
  EXPECT_EQ(ScheduleText(defaults.Value().Sources.Schedule), ScheduleText(DefaultSchedule()));
  EXPECT_FALSE(defaults.Value().RefuseWhenBehind);
  // Each row takes another way through: ecb gets a new time, nbp-b is left out by "none", nbp-gold
  // by its empty URL, and json comes in because --json-latest gives it a document to fetch. nbp-a
  // is not mentioned and keeps its 12:15.
  const auto read = Read({"--published-at", "ecb=16:10", "--published-at=nbp-b=none", "--settle", "600",
                          "--json-latest", "http://127.0.0.1:1/latest", "--published-at", "json=09:00:30",
                          "--refuse-when-behind", "--nbp-gold", ""});
  ASSERT_TRUE(read) << read.Message();
  EXPECT_EQ(ScheduleText(read.Value().Sources.Schedule), "settle=600 ecb=16:10 json=09:00:30 nbp-a=12:15");
  EXPECT_TRUE(read.Value().RefuseWhenBehind);
  // A time given for a source does not bring it back: --no-nbp has emptied nbp-a's URL, so its
  // 12:00 is dropped. json is absent as well, having no latest URL by default, which leaves ecb
  // with the default settling delay.
  const auto withoutNbp = Read({"--no-nbp", "--published-at", "nbp-a=12:00"});
  ASSERT_TRUE(withoutNbp) << withoutNbp.Message();
  EXPECT_EQ(ScheduleText(withoutNbp.Value().Sources.Schedule), "settle=1800 ecb=16:00");
}

// The statuses follow the sysexits convention: 64 for wrong usage, 65 for a file whose content
// will not do (an empty key, a settings file naming another), 66 for a file that cannot be read.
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
      {{"--published-at", "ecb"}, 64, "--published-at: 'ecb' is not SOURCE=HH:MM or SOURCE=none"},
      {{"--published-at", "ecb=4pm"}, 64, "is not SOURCE=HH:MM"},
      {{"--published-at", "boe=12:00"}, 64, "'boe' is not a source (ecb, nbp-a, nbp-b, nbp-gold, json)"},
      {{"--settle", "86401"}, 64, "--settle: '86401' is not a number of seconds from 0 to 86400"},
      {{"--settle", "-5"}, 64, "is not a number of seconds"},
      {{"--refuse-when-behind=no"}, 64, "unknown argument '--refuse-when-behind=no'"},
      {{"--access-log", ""}, 64, "--access-log: an empty file name"},
      {{"--check-config=yes"}, 64, "unknown argument '--check-config=yes'"},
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

// An error of a settings file names the file and the line, the option as
// written there; the command line's are as before.
TEST(Options, ASettingsFilesErrorNamesItsFileAndLine) {
  const struct {
    std::string Text;
    std::string Reason;
  } cases[] = {
      {"# settings\nlisten 127.0.0.1:8765\n\nrefrsh 60\n", ":4: unknown option 'refrsh'"},
      {"offline\n--bogus\n", ":2: unknown option 'bogus'"},
      {"listen\n", ":1: --listen needs a value"},
      {"state-dir /srv\nrefresh soon # a comment\n", ":2: --refresh: 'soon' is not a number of seconds"},
      {"access-log /var/log/x.log\nlisten 8765\n", ":2: --listen: '8765' is not HOST:PORT"},
  };
  for (const auto& test : cases) {
    const std::string path = WriteFile("rate-service.conf", test.Text);
    const TResult<TOptions, TStartError> read = Read({"--config", path});
    ASSERT_FALSE(read) << test.Text;
    EXPECT_EQ(read.Error().Status, 64);
    EXPECT_THAT(read.Message(), ::testing::StartsWith(path + test.Reason));
  }
  // The command line's options after the file's: its own errors name no line.
  const auto commandLine = Read({"--config", WriteFile("good.conf", "offline\n"), "--bogus"});
  ASSERT_FALSE(commandLine);
  EXPECT_EQ(commandLine.Message(), "unknown argument '--bogus' (see --help)");
  // The command line wins over the file: "off" there, "-" here. check-config stands in the file as
  // a bare word, with no value.
  const auto good = Read({"--config", WriteFile("good.conf", "access-log off\ncheck-config\n"), "--access-log", "-"});
  ASSERT_TRUE(good) << good.Message();
  EXPECT_EQ(good.Value().AccessLog, "-");
  EXPECT_TRUE(good.Value().CheckConfig);
  EXPECT_THAT(good.Value().ConfigFile, ::testing::EndsWith("good.conf"));
  EXPECT_EQ(Read({}).Value().AccessLog, "-");
}

TEST(Options, TrustedProxiesAreKeptAsTheServiceWritesAddresses) {
  const auto read = Read({"--trusted-proxy", "127.0.0.1", "--trusted-proxy=2001:DB8:0::1",
                          "--trusted-proxy", "::ffff:192.0.2.7", "--trusted-proxy", "127.0.0.1"});
  ASSERT_TRUE(read) << read.Message();
  EXPECT_EQ(read.Value().TrustedProxies, (std::set<std::string>{"127.0.0.1", "192.0.2.7", "2001:db8::1"}));
  EXPECT_TRUE(Read({}).Value().TrustedProxies.empty());
  // A settings file's as well, beside the command line's.
  const auto both = Read({"--config", WriteFile("proxies.conf", "trusted-proxy 10.0.0.1\n"), "--trusted-proxy", "::1"});
  // Here the command line adds to the file's list, where for a single value such as --access-log
  // it replaces it.
  ASSERT_TRUE(both) << both.Message();
  EXPECT_EQ(both.Value().TrustedProxies, (std::set<std::string>{"10.0.0.1", "::1"}));
  EXPECT_THAT(UsageText(Code), HasSubstr("\n  --trusted-proxy ADDRESS   "));
}

TEST(Options, HelpListsEveryOptionOfTheTableInItsColumn) {
  const std::string help = UsageText(Code);
  for (const TRateSource& source : RateSources()) {
    std::vector<std::string> lines;
    for (const TFeedRow& feed : source.Feeds) lines.push_back(std::string("--") + feed.Option + " " + feed.Value);
    // Key.Option is null for a source that has no option for a key file.
    if (source.Key.Option) lines.push_back(std::string("--") + source.Key.Option + " FILE");
    for (const std::string& line : lines) {
      // The line break and two spaces before tie the match to the start of a help line, and the
      // space after keeps it from matching just the beginning of a longer entry.
      const std::size_t at = help.find("\n  " + line + " ");
      ASSERT_NE(at, std::string::npos) << line;
      // at is the line break, so the description starts in column 28, counted from 0.
      // "--trusted-proxy ADDRESS" has 23 characters: with the indent of 2, three spaces fill it
      // up. An entry over 25 characters would leave no room for a space and fail here.
      EXPECT_EQ(help.find_first_not_of(' ', at + 3 + line.size()), at + 29) << line;
    }
  }
  EXPECT_THAT(help, HasSubstr("\n  --no-nbp "));
  EXPECT_THAT(help, HasSubstr("(default " + std::string(Code) + ")"));
  // --help is enough to end in success: the unknown argument after it is not refused.
  const auto asked = Read({"--help", "--bogus"});
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked.Value().Help);
}

}  // namespace

TEST(StoreCommand, TheStateDirectoryInBothFormsOrTheServicesDefault) {
  // The option may stand before or after the operands. Without it the directory is $XDG_STATE_HOME
  // with "/tarvo-rates" added, and a missing operand is no error at this stage.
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
  setenv("TARVO_SETTINGS_FILE", "/no/such/rate-service.conf", 1);  // no packaged service here
  for (const auto& test : cases) {
    const auto read = ReadStoreCommand("backup", test.Arguments);
    ASSERT_TRUE(read) << read.Message();
    EXPECT_EQ(read.Value().StateDirectory, test.Directory);
    EXPECT_EQ(read.Value().Operands, test.Operands);
  }
  unsetenv("XDG_STATE_HOME");
  // A --state-dir without a value or with an empty one is refused instead of falling back to the
  // default, and so is an option of the service that the command does not have. The message starts
  // with the command's name, not the option's.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--state-dir"}, {"--state-dir="}, {"--offline", "copy.sqlite"}}) {
    const auto read = ReadStoreCommand("backup", bad);
    ASSERT_FALSE(read) << bad[0];
    EXPECT_EQ(read.Error().Status, 64);
    EXPECT_THAT(read.Message(), ::testing::StartsWith("backup: "));
  }
}

// Where the packaged service's settings file is, a command on the store
// takes its store: the file's state-dir, else the unit's directory; the
// service's own $STATE_DIRECTORY and --state-dir come first.
TEST(StoreCommand, ThePackagedServicesStoreWhereItsSettingsFileIs) {
  unsetenv("STATE_DIRECTORY");
  setenv("XDG_STATE_HOME", "/state/home", 1);
  // A state-dir that is commented out does not count, so the unit's directory is taken; of two,
  // the last one wins, with dashes or without.
  const struct {
    const char* Settings;
    const char* Directory;
  } cases[] = {
      {"listen 127.0.0.1:8765\n#state-dir /srv/commented\n", "/var/lib/rate-service"},
      {"state-dir /srv/rates\nlisten 127.0.0.1:8765\n", "/srv/rates"},
      {"--state-dir /srv/first\nstate-dir /srv/last\n", "/srv/last"},
  };
  for (const auto& test : cases) {
    // setenv copies the value, so the temporary path may go at the end of the line.
    setenv("TARVO_SETTINGS_FILE", WriteFile("packaged.conf", test.Settings).c_str(), 1);
    const auto read = ReadStoreCommand("status", {});
    ASSERT_TRUE(read) << read.Message();
    EXPECT_EQ(read.Value().StateDirectory, test.Directory) << test.Settings;
    EXPECT_EQ(ReadStoreCommand("status", {"--state-dir", "/given"}).Value().StateDirectory, "/given");
  }
  // The settings file of the last case is still named here and says /srv/last, so this shows
  // $STATE_DIRECTORY coming before it.
  setenv("STATE_DIRECTORY", "/var/lib/rate-service-unit", 1);
  EXPECT_EQ(ReadStoreCommand("backup", {"copy"}).Value().StateDirectory, "/var/lib/rate-service-unit");
  unsetenv("STATE_DIRECTORY");
  // With neither the unit's variable nor a settings file, the choice falls back to
  // $XDG_STATE_HOME, as in the test before.
  setenv("TARVO_SETTINGS_FILE", "/no/such/rate-service.conf", 1);
  EXPECT_EQ(ReadStoreCommand("backup", {"copy"}).Value().StateDirectory, "/state/home/tarvo-rates");
  unsetenv("XDG_STATE_HOME");
  unsetenv("TARVO_SETTINGS_FILE");
}
