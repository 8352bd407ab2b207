// Where the service keeps its state and its settings when nothing names
// them: the places the system gives a service (Linux's state directories
// and /etc; Windows' common application data folder).
#ifndef TARVOPALM_SERVICE_STATEFOLDER_H
#define TARVOPALM_SERVICE_STATEFOLDER_H

#include <string>

#include "platform/base/Result.h"

namespace RateService::StateFolder {

// The state directory of a run given no --state-dir. Linux: the first of
// $STATE_DIRECTORY (systemd's), $XDG_STATE_HOME/tarvo-rates,
// ~/.local/state/tarvo-rates. Windows: the installed service's,
// ServiceStateDirectory(), for every run, the service's and a console's.
TResult<std::string> DefaultStateDirectory();
// How --help says it.
std::string DefaultStateDirectoryHelp();

// The installed service's settings file (the package's conffile
// /etc/tarvo-rates/rate-service.conf; on Windows rate-service.conf in
// ServiceStateDirectory()), or the file TARVO_SETTINGS_FILE names (tests).
std::string ServiceSettingsFile();
// The installed service's state directory when its settings name none:
// /var/lib/rate-service, its unit's StateDirectory; on Windows TarvoPalm\Rates
// in the common application data folder (C:\ProgramData\TarvoPalm\Rates;
// on XP C:\Documents and Settings\All Users\Application Data\TarvoPalm\Rates).
std::string ServiceStateDirectory();

}  // namespace RateService::StateFolder

#endif
