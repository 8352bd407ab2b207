// rate-service: answers the TarvoPalm conduit's rate requests from a store
// of published reference rates, which it keeps up to date from its sources.
#include <pthread.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service/HttpServer.h"
#include "service/ProxyUsers.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/Updater.h"

using namespace RateService;

namespace {

const char* const Usage =
    "usage: rate-service [OPTION]...\n"
    "Answers the TarvoPalm conduit's rate requests from a store of published rates.\n"
    "\n"
    "  --listen HOST:PORT        where to listen (default 127.0.0.1:8765; port 0: any free port)\n"
    "  --state-dir DIR           where the store lives (default $STATE_DIRECTORY, else\n"
    "                            $XDG_STATE_HOME/tarvo-rates, else ~/.local/state/tarvo-rates)\n"
    "  --ecb-daily URL|PATH      the euro reference rates, daily file (default the published URL)\n"
    "  --ecb-history URL|PATH    the euro reference rates, history file (default the published URL)\n"
    "  --json-latest URL         a JSON rates source, latest rates (off by default)\n"
    "  --json-historical URL     the same source's rates of a day; {date} stands for YYYY-MM-DD\n"
    "  --json-key-file FILE      the JSON source's API key (else $TARVO_RATES_API_KEY)\n"
    "  --ca-file FILE            trust these certificates for HTTPS instead of the system's\n"
    "  --refresh SECONDS         how often the daily sources are fetched (default 3600)\n"
    "  --offline                 answer from the store only, fetch nothing\n"
    "  --client-code CODE        an accepted S value; repeatable (default " TARVO_SERVICE_CLIENT_CODE ")\n"
    "  --proxy-users FILE        require Proxy-Authorization checked against this htpasswd file\n"
    "  --config FILE             read options from FILE, one a line (\"listen 0.0.0.0:8765\"),\n"
    "                            before those of the command line\n"
    "  --help                    print this and exit\n"
    "\n"
    "It prints \"listening on HOST:PORT\" once it listens, logs to standard error,\n"
    "and stops on SIGTERM or SIGINT.\n";

const char* const EcbDailyUrl = "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml";
const char* const EcbHistoryUrl = "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist.xml";

[[noreturn]] void Fail(int status, const std::string& message) {
  std::fprintf(stderr, "rate-service: %s\n", message.c_str());
  std::exit(status);
}

std::string ReadFile(const std::string& path, const char* what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(EX_NOINPUT, std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  text.erase(text.find_last_not_of(blanks) + 1);
  text.erase(0, text.find_first_not_of(blanks));
  return text;
}

std::string DefaultStateDirectory() {
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) {
    std::string first = systemd;
    return first.substr(0, first.find(':'));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/tarvo-rates";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/tarvo-rates";
  Fail(EX_USAGE, "no state directory: set --state-dir (HOME is not set)");
}

// Creates directory and its parents.
void MakeDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      Fail(EX_CANTCREAT, "cannot create the state directory " + part + ": " + std::strerror(errno));
    if (slash == std::string::npos) break;
  }
}

struct TSettings {
  TListenAddress Listen;
  std::string StateDirectory;
  TSourceSettings Sources;
  unsigned Refresh = 3600;
  bool Offline = false;
  std::set<std::string> ClientCodes;
  std::string ProxyUsersFile;
};

// A settings file holds the same options as the command line, one a line
// ("listen 0.0.0.0:8765", "offline"; the leading "--" may be left out),
// with "#" comments. The command line's options come after it.
std::vector<std::string> ReadConfigFile(const std::string& path) {
  std::istringstream text(ReadFile(path, "settings file"));
  std::vector<std::string> words;
  std::string line;
  for (int number = 1; std::getline(text, line); ++number) {
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::size_t blank = line.find_first_of(" \t");
    std::string flag = line.substr(0, blank);
    if (flag.rfind("--", 0) != 0) flag = "--" + flag;
    if (flag == "--config") Fail(EX_DATAERR, path + ":" + std::to_string(number) + ": a settings file cannot name another");
    words.push_back(flag);
    if (blank != std::string::npos) words.push_back(Trimmed(line.substr(blank)));
  }
  return words;
}

TSettings ReadArguments(std::vector<std::string> arguments) {
  TSettings settings;
  settings.Sources.EcbDaily = EcbDailyUrl;
  settings.Sources.EcbHistory = EcbHistoryUrl;
  settings.Sources.Fetch.TimeoutSeconds = 30;
  std::string keyFile;
  // The settings file's options go first, so that the command line's win.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const bool separate = arguments[i] == "--config";
    if (!separate && arguments[i].rfind("--config=", 0) != 0) continue;
    if (separate && i + 1 == arguments.size()) Fail(EX_USAGE, "--config needs a value (see --help)");
    const std::string path = separate ? arguments[i + 1] : arguments[i].substr(9);
    arguments.erase(arguments.begin() + (long)i, arguments.begin() + (long)i + (separate ? 2 : 1));
    const std::vector<std::string> fromFile = ReadConfigFile(path);
    arguments.insert(arguments.begin(), fromFile.begin(), fromFile.end());
    break;
  }
  const std::size_t argc = arguments.size();
  for (std::size_t i = 0; i < argc; ++i) {
    std::string flag = arguments[i], value;
    const std::size_t equals = flag.find('=');
    const bool inlineValue = flag.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inlineValue) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    auto take = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) Fail(EX_USAGE, flag + " needs a value (see --help)");
      return arguments[++i];
    };
    if (flag == "--help") {
      std::fputs(Usage, stdout);
      std::exit(EX_OK);
    } else if (flag == "--listen") {
      std::string error;
      if (!ReadListenAddress(take(), settings.Listen, error)) Fail(EX_USAGE, "--listen: " + error);
    } else if (flag == "--state-dir") {
      settings.StateDirectory = take();
      if (settings.StateDirectory.empty()) Fail(EX_USAGE, "--state-dir: an empty directory name");
    } else if (flag == "--ecb-daily") {
      settings.Sources.EcbDaily = take();
    } else if (flag == "--ecb-history") {
      settings.Sources.EcbHistory = take();
    } else if (flag == "--json-latest") {
      settings.Sources.JsonLatest = take();
    } else if (flag == "--json-historical") {
      settings.Sources.JsonHistory = take();
      if (settings.Sources.JsonHistory.find("{date}") == std::string::npos)
        Fail(EX_USAGE, "--json-historical: the URL must hold {date}");
    } else if (flag == "--json-key-file") {
      keyFile = take();
    } else if (flag == "--ca-file") {
      settings.Sources.Fetch.CaFile = take();
      ReadFile(settings.Sources.Fetch.CaFile, "CA file");
    } else if (flag == "--refresh") {
      const std::string text = take();
      char* end = nullptr;
      errno = 0;
      const unsigned long seconds = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end || errno || text[0] == '-' || seconds < 1 || seconds > 31 * 86400)
        Fail(EX_USAGE, "--refresh: '" + text + "' is not a number of seconds from 1 to 2678400");
      settings.Refresh = (unsigned)seconds;
    } else if (flag == "--offline" && !inlineValue) {
      settings.Offline = true;
    } else if (flag == "--client-code") {
      const std::string code = take();
      if (code.empty()) Fail(EX_USAGE, "--client-code: an empty code");
      settings.ClientCodes.insert(code);
    } else if (flag == "--proxy-users") {
      settings.ProxyUsersFile = take();
    } else {
      Fail(EX_USAGE, "unknown argument '" + arguments[i] + "' (see --help)");
    }
  }
  if (settings.ClientCodes.empty()) settings.ClientCodes.insert(TARVO_SERVICE_CLIENT_CODE);
  if (!keyFile.empty()) {
    settings.Sources.Fetch.ApiKey = Trimmed(ReadFile(keyFile, "key file"));
    if (settings.Sources.Fetch.ApiKey.empty()) Fail(EX_DATAERR, "the key file " + keyFile + " is empty");
  } else if (const char* key = std::getenv("TARVO_RATES_API_KEY")) {
    settings.Sources.Fetch.ApiKey = Trimmed(key);
  }
  if (settings.StateDirectory.empty()) settings.StateDirectory = DefaultStateDirectory();
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  TSettings settings = ReadArguments(std::vector<std::string>(argv + 1, argv + argc));

  std::optional<TProxyUsers> users;
  if (!settings.ProxyUsersFile.empty()) {
    std::string error;
    users = TProxyUsers::Load(settings.ProxyUsersFile, error);
    if (!users) Fail(access(settings.ProxyUsersFile.c_str(), R_OK) == 0 ? EX_DATAERR : EX_NOINPUT, error);
  }

  // Every thread started from here on leaves SIGTERM and SIGINT to the
  // main thread, which waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  MakeDirectories(settings.StateDirectory);
  std::string error;
  std::unique_ptr<TRateStore> readStore = TRateStore::Open(settings.StateDirectory, error);
  if (!readStore) Fail(EX_CANTCREAT, error);
  std::unique_ptr<TRateStore> writeStore = TRateStore::Open(settings.StateDirectory, error);
  if (!writeStore) Fail(EX_CANTCREAT, error);

  TRateBook book(*readStore, {EcbSource, JsonSource});
  TUpdater updater(*writeStore, book, settings.Sources);
  const bool startFailed = !settings.Offline && !updater.UpdateAll();

  TAnswerContext context;
  context.Book = &book;
  context.ClientCodes = settings.ClientCodes;
  context.Users = users ? &*users : nullptr;
  THttpServer server(context);
  std::string bound;
  if (!server.Start(settings.Listen, bound, error)) Fail(EX_UNAVAILABLE, error);
  std::printf("listening on %s\n", bound.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "rate-service: listening on %s, store in %s%s\n", bound.c_str(),
               settings.StateDirectory.c_str(), settings.Offline ? ", offline" : "");
  if (!settings.Offline) updater.Start(settings.Refresh, startFailed);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::fprintf(stderr, "rate-service: stopping (%s)\n", signal == SIGTERM ? "SIGTERM" : "SIGINT");
  server.Stop();
  updater.Stop();
  return EX_OK;
}
