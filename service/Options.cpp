#include "service/Options.h"

#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <boost/asio/ip/address.hpp>

#include "platform/base/Text.h"
#include "service/RequestCheck.h"

namespace RateService {
namespace {

constexpr std::size_t HelpColumn = 26;  // where an option's text starts, after "  "
constexpr long FetchTimeoutSeconds = 30;

// flag: the option that names the file, which the message names first.
TResult<std::string, TStartError> ReadFile(const std::string& path, const std::string& flag) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return StartError(EX_NOINPUT, flag + ": cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Trimmed(const std::string& text) { return std::string(Text::TrimWhitespace(text)); }

TResult<std::string, TStartError> DefaultStateDirectory() {
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) {
    const std::string first = systemd;
    return first.substr(0, first.find(':'));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/tarvo-rates";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/tarvo-rates";
  return StartError(EX_USAGE, "no state directory: set --state-dir (HOME is not set)");
}

// A settings file holds the same options as the command line, one a line
// ("listen 0.0.0.0:8765", "offline"; the leading "--" may be left out),
// with "#" comments.
TResult<std::vector<std::string>, TStartError> ReadConfigFile(const std::string& path) {
  TResult<std::string, TStartError> text = ReadFile(path, "--config");
  if (!text) return std::move(text).Error();
  std::istringstream lines(text.Value());
  std::vector<std::string> words;
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::size_t blank = line.find_first_of(" \t");
    std::string flag = line.substr(0, blank);
    if (!Text::StartsWith(flag, "--")) flag = "--" + flag;
    if (flag == "--config")
      return StartError(EX_DATAERR, path + ":" + std::to_string(number) + ": a settings file cannot name another");
    words.push_back(flag);
    if (blank != std::string::npos) words.push_back(Trimmed(line.substr(blank)));
  }
  return words;
}

// The options of the sources' table: each feed's address (one option may
// set a feed of several rows of a family), each key file, and --no-FAMILY.
struct TSourceOption {
  std::vector<std::pair<std::size_t, std::size_t>> Feeds;  // source, feed
  std::optional<std::size_t> KeyFileOf;                     // source
  std::vector<std::size_t> Family;                          // the sources --no-FAMILY leaves out
};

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
  if (url.empty()) return {};
  std::vector<std::string_view> needed;
  if (feed.Feed == TFeed::Day) needed = {DayPlaceholder};
  if (feed.Feed == TFeed::Range) needed = {RangeStartPlaceholder, RangeEndPlaceholder};
  if (feed.Feed == TFeed::Range && *feed.Table) needed.push_back(TablePlaceholder);
  for (const std::string_view placeholder : needed)
    if (url.find(placeholder) == std::string::npos)
      return StartError(EX_USAGE, flag + ": the URL must hold " + std::string(placeholder));
  return {};
}

// Each source's API key: from its key file, else from its variable.
TResult<void, TStartError> ReadKeys(const std::vector<std::string>& keyFiles, TSourceSettings& sources) {
  for (std::size_t s = 0; s < sources.Sources.size(); ++s) {
    const TKeyRow& key = sources.Sources[s].Source->Key;
    std::string& apiKey = sources.Sources[s].ApiKey;
    if (!keyFiles[s].empty()) {
      const std::string flag = std::string("--") + key.Option;
      TResult<std::string, TStartError> text = ReadFile(keyFiles[s], flag);
      if (!text) return std::move(text).Error();
      apiKey = Trimmed(text.Value());
      if (apiKey.empty()) return StartError(EX_DATAERR, flag + ": the key file " + keyFiles[s] + " is empty");
    } else if (const char* variable = key.Variable ? std::getenv(key.Variable) : nullptr) {
      apiKey = Trimmed(variable);
    }
  }
  return {};
}

// The settings file's options go first, so that the command line's win.
TResult<void, TStartError> InsertConfigFile(std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const bool separate = arguments[i] == "--config";
    if (!separate && !Text::StartsWith(arguments[i], "--config=")) continue;
    if (separate && i + 1 == arguments.size()) return StartError(EX_USAGE, "--config needs a value (see --help)");
    const std::string path = separate ? arguments[i + 1] : arguments[i].substr(9);
    arguments.erase(arguments.begin() + (long)i, arguments.begin() + (long)i + (separate ? 2 : 1));
    TResult<std::vector<std::string>, TStartError> fromFile = ReadConfigFile(path);
    if (!fromFile) return std::move(fromFile).Error();
    arguments.insert(arguments.begin(), fromFile.Value().begin(), fromFile.Value().end());
    break;
  }
  return {};
}

std::string HelpLine(const std::string& flagAndValue, const std::string& text) {
  std::string line = "  " + flagAndValue;
  line.resize(std::max(line.size() + 1, HelpColumn + 2), ' ');
  return line + text + "\n";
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
      "       rate-service backup [--state-dir DIR] FILE\n"
      "       rate-service status [--state-dir DIR]\n"
      "Answers the TarvoPalm conduit's rate requests from a store of published rates.\n"
      "With backup, it writes a consistent copy of the store to FILE instead (also\n"
      "while the service runs) and exits. With status, it prints what the store\n"
      "holds and how its sources fared, as JSON (exit status 0 when it can answer,\n"
      "1 when not), and starts nothing.\n"
      "\n"
      "  --listen HOST:PORT        where to listen (default 127.0.0.1:8765; port 0: any free port)\n"
      "  --state-dir DIR           where the store lives (default $STATE_DIRECTORY, else\n"
      "                            $XDG_STATE_HOME/tarvo-rates, else ~/.local/state/tarvo-rates)\n";
  const std::vector<TRateSource>& sources = RateSources();
  std::set<std::string> listed;
  std::string family;  // the sources of the family just listed
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const TRateSource& source = sources[s];
    for (const TFeedRow& feed : source.Feeds)
      if (listed.insert(feed.Option).second) text += HelpLine(std::string("--") + feed.Option + " " + feed.Value, feed.Help);
    if (source.Key.Option) text += HelpLine(std::string("--") + source.Key.Option + " FILE", source.Key.Help);
    if (!source.Family) continue;
    family += (family.empty() ? "" : ", ") + std::string(source.Name);
    const bool last = s + 1 == sources.size() || !sources[s + 1].Family ||
                      std::string(sources[s + 1].Family) != source.Family;
    if (last) text += HelpLine(std::string("--no-") + source.Family, "fetch none of " + family);
    if (last) family.clear();
  }
  text +=
      "  --ca-file FILE            trust these certificates for HTTPS instead of the system's\n"
      "  --refresh SECONDS         how often the daily sources are fetched (default 3600)\n"
      "  --offline                 answer from the store only, fetch nothing\n"
      "  --client-code CODE        an accepted S value; repeatable (default " + defaultClientCode + ")\n"
      "  --proxy-users FILE        require Proxy-Authorization checked against this htpasswd file\n"
      "                            (SIGHUP reads it again)\n"
      "  --connections-per-address N\n"
      "                            at most N connections at once from one client address\n"
      "                            (default 32; 0: no bound, for a load balancer in front)\n"
      "  --trusted-proxy ADDRESS   a proxy whose requests name their client in X-Forwarded-For;\n"
      "                            repeatable (the client's address is then the last one there)\n"
      "  --config FILE             read options from FILE, one a line (\"listen 0.0.0.0:8765\"),\n"
      "                            before those of the command line\n"
      "  --help                    print this and exit\n"
      "  --version                 print the version and exit\n"
      "\n"
      "It prints \"listening on HOST:PORT\" once it listens, which it does at once,\n"
      "fetches its sources in the background, logs to standard error, stops on\n"
      "SIGTERM or SIGINT (after the answers under way), and reads the users file\n"
      "again on SIGHUP.\n";
  return text;
}

TResult<TStoreCommand, TStartError> ReadStoreCommand(const std::string& command,
                                                     const std::vector<std::string>& arguments) {
  TStoreCommand read;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--state-dir" || Text::StartsWith(word, "--state-dir=")) {
      const bool separate = word == "--state-dir";
      if (separate && i + 1 == arguments.size())
        return StartError(EX_USAGE, command + ": --state-dir needs a value (see --help)");
      read.StateDirectory = separate ? arguments[++i] : word.substr(12);
      if (read.StateDirectory.empty()) return StartError(EX_USAGE, command + ": --state-dir: an empty directory name");
    } else if (Text::StartsWith(word, "-")) {
      return StartError(EX_USAGE, command + ": unknown argument '" + word + "' (see --help)");
    } else {
      read.Operands.push_back(word);
    }
  }
  if (read.StateDirectory.empty()) {
    TResult<std::string, TStartError> directory = DefaultStateDirectory();
    if (!directory) return std::move(directory).Error();
    read.StateDirectory = std::move(directory).Value();
  }
  return read;
}

TResult<TOptions, TStartError> ReadOptions(std::vector<std::string> arguments, const std::string& defaultClientCode) {
  TOptions options;
  options.Sources = DefaultSourceSettings();
  options.Sources.Fetch.TimeoutSeconds = FetchTimeoutSeconds;
  std::vector<std::string> keyFiles(options.Sources.Sources.size());
  if (TResult<void, TStartError> inserted = InsertConfigFile(arguments); !inserted) return std::move(inserted).Error();

  const std::size_t argc = arguments.size();
  for (std::size_t i = 0; i < argc; ++i) {
    std::string flag = arguments[i], value;
    const std::size_t equals = flag.find('=');
    const bool inlineValue = Text::StartsWith(flag, "--") && equals != std::string::npos;
    if (inlineValue) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    const bool hasValue = inlineValue || i + 1 < argc;
    // The option's value; an option that needs one and has none was refused below.
    const auto take = [&]() -> std::string { return inlineValue ? value : arguments[++i]; };
    const auto needsValue = [&] { return StartError(EX_USAGE, flag + " needs a value (see --help)"); };

    if (flag == "--help") {
      options.Help = true;
      return options;
    }
    if (flag == "--version") {
      options.Version = true;
      return options;
    }
    if (flag == "--offline" && !inlineValue) {
      options.Offline = true;
      continue;
    }
    const std::optional<TSourceOption> sourceOption = SourceOption(flag);
    if (sourceOption && !sourceOption->Family.empty()) {
      if (inlineValue) return StartError(EX_USAGE, flag + " takes no value");
      for (const std::size_t source : sourceOption->Family)
        for (std::string& url : options.Sources.Sources[source].Urls) url.clear();
      continue;
    }
    const bool known = sourceOption || flag == "--listen" || flag == "--state-dir" || flag == "--ca-file" ||
                       flag == "--refresh" || flag == "--client-code" || flag == "--proxy-users" ||
                       flag == "--connections-per-address" || flag == "--trusted-proxy";
    if (!known) return StartError(EX_USAGE, "unknown argument '" + arguments[i] + "' (see --help)");
    if (!hasValue) return needsValue();

    if (sourceOption) {
      if (sourceOption->KeyFileOf) {
        keyFiles[*sourceOption->KeyFileOf] = take();
        continue;
      }
      const std::string url = take();
      for (const auto& [source, feed] : sourceOption->Feeds) {
        TSourceConfig& config = options.Sources.Sources[source];
        if (TResult<void, TStartError> usable = CheckFeedAddress(flag, config.Source->Feeds[feed], url); !usable)
          return std::move(usable).Error();
        config.Urls[feed] = url;
      }
    } else if (flag == "--listen") {
      TResult<TListenAddress> address = ReadListenAddress(take());
      if (!address) return StartError(EX_USAGE, "--listen: " + address.Message());
      options.Listen = std::move(address).Value();
    } else if (flag == "--state-dir") {
      options.StateDirectory = take();
      if (options.StateDirectory.empty()) return StartError(EX_USAGE, "--state-dir: an empty directory name");
    } else if (flag == "--ca-file") {
      options.Sources.Fetch.CaFile = take();
      if (TResult<std::string, TStartError> ca = ReadFile(options.Sources.Fetch.CaFile, flag); !ca)
        return std::move(ca).Error();
    } else if (flag == "--refresh") {
      const std::string text = take();
      char* end = nullptr;
      errno = 0;
      const unsigned long seconds = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end || errno || text[0] == '-' || seconds < 1 || seconds > 31 * 86400)
        return StartError(EX_USAGE, "--refresh: '" + text + "' is not a number of seconds from 1 to 2678400");
      options.Refresh = static_cast<unsigned>(seconds);
    } else if (flag == "--client-code") {
      const std::string code = take();
      if (code.empty()) return StartError(EX_USAGE, "--client-code: an empty code");
      options.ClientCodes.insert(code);
    } else if (flag == "--proxy-users") {
      options.ProxyUsersFile = take();
      if (options.ProxyUsersFile.empty()) return StartError(EX_USAGE, "--proxy-users: an empty file name");
    } else if (flag == "--connections-per-address") {
      const std::string text = take();
      if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return StartError(EX_USAGE, "--connections-per-address: '" + text + "' is not a number from 0 to 999999");
      options.ConnectionsPerAddress = static_cast<unsigned>(std::stoul(text));
    } else if (flag == "--trusted-proxy") {
      const std::string text = take();
      boost::system::error_code invalid;
      const boost::asio::ip::address address = boost::asio::ip::make_address(text, invalid);
      if (invalid) return StartError(EX_USAGE, "--trusted-proxy: '" + text + "' is not an IP address");
      options.TrustedProxies.insert(AddressText(address));
    }
  }
  if (options.ClientCodes.empty()) options.ClientCodes.insert(defaultClientCode);
  if (TResult<void, TStartError> keys = ReadKeys(keyFiles, options.Sources); !keys) return std::move(keys).Error();
  if (options.StateDirectory.empty()) {
    TResult<std::string, TStartError> directory = DefaultStateDirectory();
    if (!directory) return std::move(directory).Error();
    options.StateDirectory = std::move(directory).Value();
  }
  return options;
}

}  // namespace RateService
