// The service's settings: its command line, and a settings file that holds
// the same options, one a line.
#ifndef TARVOPALM_SERVICE_OPTIONS_H
#define TARVOPALM_SERVICE_OPTIONS_H

#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/HttpServer.h"
#include "service/Updater.h"

namespace RateService {

// Why the service cannot start, with the status it exits with (sysexits:
// 64 usage, 65 bad data, 66 a file that cannot be read, 69 an address
// that cannot be listened on, 73 a folder that cannot be made).
struct TStartError : TError {
  int Status = 64;
};
TStartError StartError(int status, std::string message);

struct TOptions {
  TListenAddress Listen;
  bool ListenGiven = false;  // Listen is --listen's (or the settings file's), not the default
  std::string StateDirectory;
  TSourceSettings Sources;
  unsigned Refresh = 3600;  // seconds
  bool Offline = false;
  std::set<std::string> ClientCodes;
  std::string ProxyUsersFile;
  unsigned ConnectionsPerAddress = 32;  // 0: no bound
  bool RefuseWhenBehind = false;        // see TAnswerContext
  std::string AccessLog = "-";  // the request log: a file, "-" standard output, "off"
  std::string ConfigFile;       // the settings file --config named, if one
  bool CheckConfig = false;     // --check-config: check everything a start reads, start nothing
  std::set<std::string> TrustedProxies;  // as the service writes addresses
  bool Help = false;     // --help: print UsageText, and nothing else
  bool Version = false;  // --version: print the version, and nothing else
};

// The options of commandLine (without the program's name), after those of
// the settings file it names with --config. An error in the settings file
// starts with its path and line ("rate-service.conf:12: unknown option
// 'refrsh'").
TResult<TOptions, TStartError> ReadOptions(std::vector<std::string> commandLine, const std::string& defaultClientCode);

// A command on the store instead of the service (rate-service backup
// [--state-dir DIR] FILE, restore [--state-dir DIR] FILE, status
// [--state-dir DIR]): its state directory and the words after the options.
// Without --state-dir: $STATE_DIRECTORY; else, where the packaged settings
// file is (PackagedSettingsFile), the state directory it gives the
// service (its state-dir, else /var/lib/rate-service); else the user's
// default, as the service's.
struct TStoreCommand {
  std::string StateDirectory;
  std::vector<std::string> Operands;
};
// arguments: those after the command's name.
TResult<TStoreCommand, TStartError> ReadStoreCommand(const std::string& command,
                                                     const std::vector<std::string>& arguments);

// The settings file of the packaged service, /etc/tarvo-rates/rate-service.conf,
// or the file TARVO_SETTINGS_FILE names (for tests).
std::string PackagedSettingsFile();

// What --help prints.
std::string UsageText(const std::string& defaultClientCode);

}  // namespace RateService

#endif
