// The state folders on Linux: the XDG base directories for a user, the
// directories a systemd unit is given for the packaged service.
#include <cstdlib>

#include "service/StateFolder.h"

namespace RateService::StateFolder {

TResult<std::string> DefaultStateDirectory() {
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) {
    const std::string first = systemd;
    return first.substr(0, first.find(':'));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/tarvo-rates";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/tarvo-rates";
  return Failure("no state directory: set --state-dir (HOME is not set)");
}

std::string DefaultStateDirectoryHelp() {
  return "$STATE_DIRECTORY, else\n$XDG_STATE_HOME/tarvo-rates, else ~/.local/state/tarvo-rates";
}

std::string ServiceSettingsFile() {
  const char* overridden = std::getenv("TARVO_SETTINGS_FILE");
  return overridden && *overridden ? overridden : "/etc/tarvo-rates/rate-service.conf";
}

std::string ServiceStateDirectory() { return "/var/lib/rate-service"; }

}  // namespace RateService::StateFolder
