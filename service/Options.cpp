/*
 * Turns the words of a command line, and of the settings file it may name, into one checked
 * TOptions, and builds the help text partly from the same table of sources that the option names
 * come from. ReadOptions puts the file's words ahead of the command line's, lets ReadOption
 * consume them through a shared index, and then settles what depends on the whole set: default
 * code, schedule, keys, state directory. An origin kept beside each word tells the two kinds
 * apart. Failures travel up as a TStartError with an exit status. ReadStoreCommand is a shorter
 * way in, which may consult the packaged settings file for its state directory.
 */
#include "service/Options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <boost/asio/ip/address.hpp>

#include "platform/base/Text.h"
#include "service/ExitStatus.h"
#include "service/RequestCheck.h"
#include "service/ServiceManager.h"
#include "service/StateFolder.h"

namespace RateService {
namespace {

// HelpLine starts its texts at column 28, this value plus the two leading blanks. The lines
// UsageText spells out by hand are aligned to the same column, so a change here means realigning
// them too.
constexpr std::size_t HelpColumn = 26;  // where an option's text starts, after "  "
// ReadOptions sets this on every start; no option changes it.
constexpr long FetchTimeoutSeconds = 30;

// flag: the option that names the file, which the message names first.
TResult<std::string, TStartError> ReadFile(const std::string& path, const std::string& flag) {
  // Binary mode keeps the bytes as they are in the file.
  std::ifstream file(path, std::ios::binary);
  if (!file) return StartError(ExitStatus::NoInput, flag + ": cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file is no error here: the insertion fails when it has nothing to copy, but the text
  // is then simply empty. A caller that needs content must check for it, as ReadKeys does.
  text << file.rdbuf();
  return text.str();
}

std::string Trimmed(const std::string& text) { return std::string(Text::TrimWhitespace(text)); }

// Gives a failure to find the directory an exit status, so that it can be returned like the other
// start errors.
TResult<std::string, TStartError> DefaultStateDirectory() {
  TResult<std::string> directory = StateFolder::DefaultStateDirectory();
  if (!directory) return StartError(ExitStatus::Usage, directory.Message());
  return std::move(directory).Value();
}

// The words of the options, each with where it was written: "FILE:LINE"
// for a settings file's, empty for the command line's.
struct TWords {
  // The two run in parallel: Origin[i] belongs to Text[i], and ReadOption indexes both with one i,
  // so whoever adds a word must keep the lengths equal.
  std::vector<std::string> Text, Origin;
};

// A settings file holds the same options as the command line, one a line
// ("listen 0.0.0.0:8765", "offline"; the leading "--" may be left out),
// with "#" comments.
TResult<TWords, TStartError> ReadConfigFile(const std::string& path) {
  TResult<std::string, TStartError> text = ReadFile(path, "--config");
  if (!text) return std::move(text).Error();
  std::istringstream lines(text.Value());
  TWords words;
  std::string line;
  // The number grows for blank and comment lines too, so that an origin matches what an editor
  // shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    // The comment is cut off wherever the first "#" stands, even inside a value, so a value
    // written here cannot hold that character. Without one, find gives npos and the whole line is
    // kept.
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // The line is split at its first blank only, so a value may hold blanks itself: "access-log
    // /var/log/my rates.log" gives "--access-log" and "/var/log/my rates.log".
    const std::size_t blank = line.find_first_of(" \t");
    std::string flag = line.substr(0, blank);
    if (!Text::StartsWith(flag, "--")) flag = "--" + flag;
    const std::string origin = path + ":" + std::to_string(number);
    // Refused here because InsertConfigFile looks for --config on the command line alone, and
    // files are not read recursively.
    if (flag == "--config") return StartError(ExitStatus::DataError, origin + ": a settings file cannot name another");
    words.Text.push_back(flag);
    words.Origin.push_back(origin);
    // A flag without a value adds one word. When the next line's flag follows it, their origins
    // differ, which keeps ReadOption from taking that flag for the value.
    if (blank == std::string::npos) continue;
    words.Text.push_back(Trimmed(line.substr(blank)));
    words.Origin.push_back(origin);
  }
  return words;
}

// The state directory of a command on the store given none: the service's
// own under systemd; else that of the packaged service where its settings
// file is (the file's state-dir, else the unit's); else the user's.
TResult<std::string, TStartError> StoreCommandStateDirectory(const std::string& command) {
  // An empty STATE_DIRECTORY counts as unset.
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) return DefaultStateDirectory();
  const std::string settings = PackagedSettingsFile();
  struct stat file {};
  // Only a failing stat leads to the user's default. A settings file that is there but cannot be
  // read ends the command with an error, so that it does not quietly work on another store.
  if (::stat(settings.c_str(), &file) != 0) return DefaultStateDirectory();
  TResult<TWords, TStartError> words = ReadConfigFile(settings);
  if (!words) return StartError(words.Error().Status, command + ": " + words.Message());
  std::string directory = StateFolder::ServiceStateDirectory();
  // The loop runs on after a match, so the last state-dir in the file wins, as it does when
  // ReadOption reads the same words for the service.
  for (std::size_t i = 0; i + 1 < words.Value().Text.size(); ++i)
    if (words.Value().Text[i] == "--state-dir") directory = words.Value().Text[i + 1];
  return directory;
}

// The options of the sources' table: each feed's address (one option may
// set a feed of several rows of a family), each key file, and --no-FAMILY.
struct TSourceOption {
  // The indexes are rows of RateSources(). ReadOption applies them to options.Sources.Sources and
  // to keyFiles as well, so the three must keep the same order.
  std::vector<std::pair<std::size_t, std::size_t>> Feeds;  // source, feed
  std::optional<std::size_t> KeyFileOf;                     // source
  std::vector<std::size_t> Family;                          // the sources --no-FAMILY leaves out
};

// Expects the flag with its "--" and without any "=value". The whole table is searched without
// stopping at a match, since one address option may serve feeds of several rows and one --no-
// option covers every row of its family. Gives nullopt when no row knows the flag.
std::optional<TSourceOption> SourceOption(const std::string& flag) {
  const std::vector<TRateSource>& sources = RateSources();
  TSourceOption option;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (std::size_t f = 0; f < sources[s].Feeds.size(); ++f)
      if (flag == std::string("--") + sources[s].Feeds[f].Option) option.Feeds.emplace_back(s, f);
    if (sources[s].Key.Option && flag == std::string("--") + sources[s].Key.Option) option.KeyFileOf = s;
    if (sources[s].Family && flag == std::string("--no-") + sources[s].Family) option.Family.push_back(s);
  }
  if (option.Feeds.empty() && !option.KeyFileOf && option.Family.empty()) return std::nullopt;
  return option;
}

// What a feed's address must hold for the feed to work.
TResult<void, TStartError> CheckFeedAddress(const std::string& flag, const TFeedRow& feed, const std::string& url) {
  // An empty address is allowed: it leaves the feed without a URL, the same state --no-FAMILY
  // produces.
  if (url.empty()) return {};
  std::vector<std::string_view> needed;
  if (feed.Feed == TFeed::Day) needed = {DayPlaceholder};
  if (feed.Feed == TFeed::Range) needed = {RangeStartPlaceholder, RangeEndPlaceholder};
  // A range feed needs the table's placeholder only when its row names a table; an empty name adds
  // no demand.
  if (feed.Feed == TFeed::Range && *feed.Table) needed.push_back(TablePlaceholder);
  for (const std::string_view placeholder : needed)
    if (url.find(placeholder) == std::string::npos)
      return StartError(ExitStatus::Usage, flag + ": the URL must hold " + std::string(placeholder));
  return {};
}

// Each source's API key: from its key file, else from its variable.
TResult<void, TStartError> ReadKeys(const std::vector<std::string>& keyFiles, TSourceSettings& sources) {
  // keyFiles has one entry per source, empty where no key file was named; ReadOptions sizes it so.
  for (std::size_t s = 0; s < sources.Sources.size(); ++s) {
    const TKeyRow& key = sources.Sources[s].Source->Key;
    std::string& apiKey = sources.Sources[s].ApiKey;
    if (!keyFiles[s].empty()) {
      const std::string flag = std::string("--") + key.Option;
      TResult<std::string, TStartError> text = ReadFile(keyFiles[s], flag);
      // A named key file that cannot be read or holds nothing but whitespace stops the start;
      // there is no falling back to the variable then.
      if (!text) return std::move(text).Error();
      apiKey = Trimmed(text.Value());
      if (apiKey.empty()) return StartError(ExitStatus::DataError, flag + ": the key file " + keyFiles[s] + " is empty");
    } else if (const char* variable = key.Variable ? std::getenv(key.Variable) : nullptr) {
      apiKey = Trimmed(variable);
    }
  }
  return {};
}

// The settings file's options go first, so that the command line's win.
// configFile: the file's path, when one is named.
TResult<TWords, TStartError> InsertConfigFile(std::vector<std::string> arguments, std::string& configFile) {
  TWords words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const bool separate = arguments[i] == "--config";
    // Both spellings are accepted, "--config FILE" and "--config=FILE"; the prefix of the second
    // is 9 characters long, which the substr below skips.
    if (!separate && !Text::StartsWith(arguments[i], "--config=")) continue;
    if (separate && i + 1 == arguments.size()) return StartError(ExitStatus::Usage, "--config needs a value (see --help)");
    // The path must be copied before the erase, which removes the words it comes from.
    configFile = separate ? arguments[i + 1] : arguments[i].substr(9);
    arguments.erase(arguments.begin() + (long)i, arguments.begin() + (long)i + (separate ? 2 : 1));
    TResult<TWords, TStartError> fromFile = ReadConfigFile(configFile);
    if (!fromFile) return std::move(fromFile).Error();
    words = std::move(fromFile).Value();
    // One settings file is read. A second --config stays among the arguments, where ReadOption
    // does not know it and refuses it.
    break;
  }
  words.Text.insert(words.Text.end(), arguments.begin(), arguments.end());
  // Fills up with empty origins, which mark the command line's words and make both vectors equally
  // long again.
  words.Origin.resize(words.Text.size());
  return words;
}

// " ecb 16:00, nbp-a 12:15, ...": each scheduled row's default time.
std::string DefaultPublicationTimes() {
  // The first entry brings its own leading blank because the help text before it ends in
  // "(defaults:" without one.
  std::string times;
  for (const TRateSource& source : RateSources())
    if (source.PublishedAt) times += std::string(times.empty() ? " " : ", ") + source.Name + " " + source.PublishedAt;
  return times;
}

// SOURCE=HH:MM (or SOURCE=none) into the schedule.
TResult<void, TStartError> ReadPublicationTime(const std::string& text, TSchedule& schedule) {
  const std::size_t equals = text.find('=');
  // Without an equals sign the name is the whole text and the time is empty. The name is checked
  // first, so a misspelt source is reported with the list of valid ones whatever its time is.
  const std::string name = text.substr(0, equals), time = equals == std::string::npos ? "" : text.substr(equals + 1);
  if (!SourceNamed(name)) {
    std::string names;
    for (const std::string& source : SourceNames()) names += (names.empty() ? "" : ", ") + source;
    return StartError(ExitStatus::Usage, "--published-at: '" + name + "' is not a source (" + names + ")");
  }
  if (time == "none") {
    // Having no entry in the map is how a source is left unscheduled.
    schedule.PublishedAt.erase(name);
    return {};
  }
  const std::optional<std::int64_t> seconds = ReadTimeOfDay(time);
  if (!seconds) return StartError(ExitStatus::Usage, "--published-at: '" + text + "' is not SOURCE=HH:MM or SOURCE=none");
  schedule.PublishedAt[name] = *seconds;
  return {};
}

// An option's line of --help; a line end in text goes on under its start.
std::string HelpLine(const std::string& flagAndValue, const std::string& text) {
  std::string line = "  " + flagAndValue;
  // Pads to column 28, but by at least one blank. "  --ca-file FILE" is 16 characters long and
  // gets 12 blanks; a flag and value of 26 characters or more get one blank, and their text starts
  // further right.
  line.resize(std::max(line.size() + 1, HelpColumn + 2), ' ');
  for (const char c : text) line += c == '\n' ? "\n" + std::string(HelpColumn + 2, ' ') : std::string(1, c);
  return line + "\n";
}

// The option at arguments[i] (and its value, which i then passes), into
// options.
// A word written in a settings file has its origin, and a value only on
// its own line; the option's name goes there without its "--".
TResult<void, TStartError> ReadOption(const TWords& words, std::size_t& i, TOptions& options,
                                      std::vector<std::string>& keyFiles) {
  const std::vector<std::string>& arguments = words.Text;
  const std::size_t argc = arguments.size();
  // An empty origin means the command line.
  const bool fromFile = !words.Origin[i].empty();
  std::string flag = arguments[i], value;
  // The split is at the first equals sign, so "--published-at=ecb=16:05" gives the value
  // "ecb=16:05".
  const std::size_t equals = flag.find('=');
  const bool inlineValue = Text::StartsWith(flag, "--") && equals != std::string::npos;
  if (inlineValue) {
    value = flag.substr(equals + 1);
    flag = flag.substr(0, equals);
  }
  const bool hasValue = inlineValue || (i + 1 < argc && words.Origin[i + 1] == words.Origin[i]);
  // The option's value; an option that needs one and has none was refused below.
  const auto take = [&]() -> std::string { return inlineValue ? value : arguments[++i]; };

  if (flag == "--help") {
    options.Help = true;
    return {};
  }
  if (flag == "--version") {
    options.Version = true;
    return {};
  }
  // With an inline value, as in "--offline=1", these flags match nothing further down and are
  // refused as unknown.
  if ((flag == "--offline" || flag == "--check-config" || flag == "--refuse-when-behind") && !inlineValue) {
    (flag == "--offline" ? options.Offline : flag == "--check-config" ? options.CheckConfig : options.RefuseWhenBehind) = true;
    return {};
  }
  const std::optional<TSourceOption> sourceOption = SourceOption(flag);
  if (sourceOption && !sourceOption->Family.empty()) {
    if (inlineValue) return StartError(ExitStatus::Usage, flag + " takes no value");
    // Options apply in the order they are read, so an address given after --no-FAMILY brings that
    // feed back.
    for (const std::size_t source : sourceOption->Family)
      for (std::string& url : options.Sources.Sources[source].Urls) url.clear();
    return {};
  }
  const bool known = sourceOption || flag == "--listen" || flag == "--state-dir" || flag == "--ca-file" ||
                     flag == "--refresh" || flag == "--client-code" || flag == "--proxy-users" ||
                     flag == "--connections-per-address" || flag == "--access-log" || flag == "--published-at" ||
                     flag == "--settle" || flag == "--trusted-proxy";
  // The name is shown without the "--" that ReadConfigFile may have added, and ReadOptions puts
  // the file and line in front. For the command line the word is shown whole, as typed.
  if (!known && fromFile) return StartError(ExitStatus::Usage, "unknown option '" + flag.substr(2) + "'");
  if (!known) return StartError(ExitStatus::Usage, "unknown argument '" + arguments[i] + "' (see --help)");
  if (!hasValue) return StartError(ExitStatus::Usage, flag + " needs a value (see --help)");

  if (sourceOption) {
    if (sourceOption->KeyFileOf) {
      // Only the path is noted; ReadKeys opens the file after all options are read, so a path that
      // a later option replaces is never opened.
      keyFiles[*sourceOption->KeyFileOf] = take();
      return {};
    }
    const std::string url = take();
    // A failing check can come after some rows were already set. That does no harm, because
    // ReadOptions then returns the error and not the options.
    for (const auto& [source, feed] : sourceOption->Feeds) {
      TSourceConfig& config = options.Sources.Sources[source];
      TARVO_TRY(CheckFeedAddress(flag, config.Source->Feeds[feed], url));
      config.Urls[feed] = url;
    }
  } else if (flag == "--listen") {
    TResult<TListenAddress> address = ReadListenAddress(take());
    if (!address) return StartError(ExitStatus::Usage, "--listen: " + address.Message());
    options.Listen = std::move(address).Value();
    options.ListenGiven = true;
  } else if (flag == "--state-dir") {
    options.StateDirectory = take();
    if (options.StateDirectory.empty()) return StartError(ExitStatus::Usage, "--state-dir: an empty directory name");
  } else if (flag == "--ca-file") {
    options.Sources.Fetch.CaFile = take();
    // The content is thrown away: reading it here makes an unreadable file fail the start with a
    // clear message. This happens for every --ca-file given, also one that a later one replaces.
    if (TResult<std::string, TStartError> ca = ReadFile(options.Sources.Fetch.CaFile, flag); !ca)
      return std::move(ca).Error();
  } else if (flag == "--refresh") {
    const std::string text = take();
    char* end = nullptr;
    errno = 0;
    const unsigned long seconds = std::strtoul(text.c_str(), &end, 10);
    // strtoul needs all these tests: it stops at the first character that is no digit (*end),
    // reports overflow through errno, which must be zeroed before, and accepts a minus sign by
    // wrapping the number round. The upper bound is 31 days, 2678400 seconds.
    if (text.empty() || *end || errno || text[0] == '-' || seconds < 1 || seconds > 31 * 86400)
      return StartError(ExitStatus::Usage, "--refresh: '" + text + "' is not a number of seconds from 1 to 2678400");
    options.Refresh = static_cast<unsigned>(seconds);
  } else if (flag == "--client-code") {
    const std::string code = take();
    if (code.empty()) return StartError(ExitStatus::Usage, "--client-code: an empty code");
    options.ClientCodes.insert(code);
  } else if (flag == "--proxy-users") {
    options.ProxyUsersFile = take();
    if (options.ProxyUsersFile.empty()) return StartError(ExitStatus::Usage, "--proxy-users: an empty file name");
  } else if (flag == "--connections-per-address") {
    const std::string text = take();
    // At most six digits and nothing else, so stoul below can neither throw nor exceed 999999.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
      return StartError(ExitStatus::Usage, "--connections-per-address: '" + text + "' is not a number from 0 to 999999");
    options.ConnectionsPerAddress = static_cast<unsigned>(std::stoul(text));
  } else if (flag == "--published-at") {
    TARVO_TRY(ReadPublicationTime(take(), options.Sources.Schedule));
  } else if (flag == "--settle") {
    const std::string text = take();
    // The length and digit tests must come before stoul, which would throw on text without digits
    // or on a number too large. Five digits are enough for 86400; 86401 passes them and fails the
    // last test.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 86400)
      return StartError(ExitStatus::Usage, "--settle: '" + text + "' is not a number of seconds from 0 to 86400");
    options.Sources.Schedule.SettleSeconds = static_cast<std::int64_t>(std::stoul(text));
  } else if (flag == "--access-log") {
    options.AccessLog = take();
    if (options.AccessLog.empty()) return StartError(ExitStatus::Usage, "--access-log: an empty file name (- or off?)");
  } else if (flag == "--trusted-proxy") {
    const std::string text = take();
    boost::system::error_code invalid;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, invalid);
    if (invalid) return StartError(ExitStatus::Usage, "--trusted-proxy: '" + text + "' is not an IP address");
    // Stored as AddressText writes the parsed address, not as typed, so that different spellings
    // of one IPv6 address become the same entry.
    options.TrustedProxies.insert(AddressText(address));
  }
  return {};
}

}  // namespace

TStartError StartError(int status, std::string message) {
  TStartError error;
  error.Status = status;
  error.Message = std::move(message);
  return error;
}

std::string UsageText(const std::string& defaultClientCode) {
  std::string text =
      "usage: rate-service [OPTION]...\n"
      "       rate-service --check-config [OPTION]...\n"
      "       rate-service backup [--state-dir DIR] FILE\n"
      "       rate-service restore [--state-dir DIR] FILE\n"
      "       rate-service status [--state-dir DIR]\n"
      "Answers the TarvoPalm conduit's rate requests from a store of published rates.\n"
      "With --check-config, it reads and checks everything a start would (the\n"
      "settings file, the files it names, the address, the store) and exits with\n"
      "the status a start would give, starting nothing. With backup, it writes a\n"
      "consistent copy of the store to FILE instead (also while the service runs)\n"
      "and exits; with restore, it checks the copy FILE and puts it in place of\n"
      "the store, as the service's own (the service stopped). With status, it\n"
      "prints what the store holds and how its sources fared, as JSON (exit status\n"
      "0 when it can answer, 1 when not), and starts nothing. Without --state-dir,\n"
      "these three take the packaged service's store when its settings file\n" +
      PackagedSettingsFile() + " is there.\n" + ServiceManager::CommandsHelp() +
      "\n"
      "  --listen HOST:PORT        where to listen (default 127.0.0.1:8765; port 0: any free port)\n" +
      HelpLine("--state-dir DIR", "where the store lives (default " + StateFolder::DefaultStateDirectoryHelp() + ")");
  // From here the options come from the table of sources, so a new row brings its help lines with
  // it.
  const std::vector<TRateSource>& sources = RateSources();
  // Rows that share an address option would repeat its line; the set lets the first one through.
  std::set<std::string> listed;
  std::string family;  // the sources of the family just listed
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const TRateSource& source = sources[s];
    for (const TFeedRow& feed : source.Feeds)
      if (listed.insert(feed.Option).second) text += HelpLine(std::string("--") + feed.Option + " " + feed.Value, feed.Help);
    if (source.Key.Option) text += HelpLine(std::string("--") + source.Key.Option + " FILE", source.Key.Help);
    if (!source.Family) continue;
    family += (family.empty() ? "" : ", ") + std::string(source.Name);
    // The family's line is printed after its last row, found by looking at the next one, so rows
    // of one family must stand next to each other in the table; apart, they would get several
    // lines with part of the names each. The end of the table is tested first because s + 1 is no
    // valid index there. The names are compared as strings, since comparing the char pointers
    // would compare addresses.
    const bool last = s + 1 == sources.size() || !sources[s + 1].Family ||
                      std::string(sources[s + 1].Family) != source.Family;
    if (last) text += HelpLine(std::string("--no-") + source.Family, "fetch none of " + family);
    if (last) family.clear();
  }
  text += HelpLine("--ca-file FILE", "trust these certificates for HTTPS instead of " + DefaultTrustHelp());
  text +=
      "  --refresh SECONDS         fetch the sources at every multiple of SECONDS on the clock (default\n"
      "                            3600: on the hour), and at each scheduled source's publication time\n"
      "  --published-at SOURCE=HH:MM\n"
      "                            when SOURCE publishes its day, Central European time (defaults:" +
      DefaultPublicationTimes() + "); none: not scheduled\n"
      "  --settle SECONDS          how long after its publication time a day becomes current\n"
      "                            (default " + std::to_string(DefaultSettleSeconds) + ")\n"
      "  --refuse-when-behind      answer 503 to rate requests while a day due is not held\n"
      "                            (a replica behind a balancer)\n"
      "  --offline                 answer from the store only, fetch nothing\n"
      "  --client-code CODE        an accepted S value; repeatable (default " + defaultClientCode + ")\n"
      "  --proxy-users FILE        require Proxy-Authorization checked against this htpasswd file\n"
      "                            (SIGHUP reads it again)\n"
      "  --connections-per-address N\n"
      "                            at most N connections at once from one client address\n"
      "                            (default 32; 0: no bound, for a load balancer in front)\n"
      "  --access-log FILE|-|off   where the request log goes, in the combined log format:\n"
      "                            a file (opened again on SIGHUP), - standard output\n"
      "                            (the default), or off\n"
      "  --trusted-proxy ADDRESS   a proxy whose requests name their client in X-Forwarded-For;\n"
      "                            repeatable (the client's address is then the last one there)\n"
      "  --config FILE             read options from FILE, one a line (\"listen 0.0.0.0:8765\"),\n"
      "                            before those of the command line\n"
      "  --check-config            check the options and what they name, and exit\n"
      "  --help                    print this and exit\n"
      "  --version                 print the version and exit\n"
      "\n"
      "It prints \"listening on HOST:PORT\" once it listens, which it does at once,\n"
      "fetches its sources in the background, " + ServiceManager::ControlsHelp();
  return text;
}

std::string PackagedSettingsFile() { return StateFolder::ServiceSettingsFile(); }

TResult<TStoreCommand, TStartError> ReadStoreCommand(const std::string& command,
                                                     const std::vector<std::string>& arguments) {
  TStoreCommand read;
  // Options and operands may come in any order, and the last --state-dir wins. The number of
  // operands is not checked here; that is left to the caller.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--state-dir" || Text::StartsWith(word, "--state-dir=")) {
      const bool separate = word == "--state-dir";
      if (separate && i + 1 == arguments.size())
        return StartError(ExitStatus::Usage, command + ": --state-dir needs a value (see --help)");
      read.StateDirectory = separate ? arguments[++i] : word.substr(12);
      if (read.StateDirectory.empty()) return StartError(ExitStatus::Usage, command + ": --state-dir: an empty directory name");
    } else if (Text::StartsWith(word, "-")) {
      return StartError(ExitStatus::Usage, command + ": unknown argument '" + word + "' (see --help)");
    } else {
      read.Operands.push_back(word);
    }
  }
  // Empty can only mean that the option was not given, as an empty value was refused above.
  if (read.StateDirectory.empty()) {
    TResult<std::string, TStartError> directory = StoreCommandStateDirectory(command);
    if (!directory) return std::move(directory).Error();
    read.StateDirectory = std::move(directory).Value();
  }
  return read;
}

TResult<TOptions, TStartError> ReadOptions(std::vector<std::string> commandLine, const std::string& defaultClientCode) {
  TOptions options;
  options.Sources = DefaultSourceSettings();
  options.Sources.Fetch.TimeoutSeconds = FetchTimeoutSeconds;
  // One entry per source, filled by ReadOption and used up by ReadKeys.
  std::vector<std::string> keyFiles(options.Sources.Sources.size());
  TResult<TWords, TStartError> words = InsertConfigFile(std::move(commandLine), options.ConfigFile);
  if (!words) return std::move(words).Error();
  const std::vector<std::string>& arguments = words.Value().Text;

  const std::size_t argc = arguments.size();
  // The first --help or --version ends the reading, so words after it are not checked.
  for (std::size_t i = 0; i < argc && !options.Help && !options.Version; ++i) {
    // Bound before ReadOption moves i on to a value, so it stays the origin of the option's own
    // word.
    const std::string& origin = words.Value().Origin[i];
    TResult<void, TStartError> read = ReadOption(words.Value(), i, options, keyFiles);
    if (read) continue;
    TStartError error = std::move(read).Error();
    // A settings file's line is named, and its options as they are written there.
    if (!origin.empty()) error.Message = origin + ": " + error.Message;
    return error;
  }
  // Returns before the defaults are filled in: with Help or Version set, the client codes, keys
  // and state directory may be missing.
  if (options.Help || options.Version) return options;
  // Any --client-code replaces the default code instead of adding to it.
  if (options.ClientCodes.empty()) options.ClientCodes.insert(defaultClientCode);
  // A source whose latest document is not fetched publishes nothing here.
  for (const TSourceConfig& config : options.Sources.Sources) {
    // Must wait until all options are read, since a later one can clear or restore an address. It
    // also drops a time given with --published-at when the source has no address left for its
    // latest document.
    bool fetched = false;
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed)
      fetched = fetched || (config.Source->Feeds[feed].Feed == TFeed::Latest && !config.Urls[feed].empty());
    if (!fetched) options.Sources.Schedule.PublishedAt.erase(config.Source->Name);
  }
  if (TResult<void, TStartError> keys = ReadKeys(keyFiles, options.Sources); !keys) return std::move(keys).Error();
  // The default is looked up only when it is needed, because the lookup can fail and would
  // otherwise stop a start that names its directory.
  if (options.StateDirectory.empty()) {
    TResult<std::string, TStartError> directory = DefaultStateDirectory();
    if (!directory) return std::move(directory).Error();
    options.StateDirectory = std::move(directory).Value();
  }
  return options;
}

}  // namespace RateService
