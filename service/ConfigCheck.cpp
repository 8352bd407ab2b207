#include "service/ConfigCheck.h"

#include "service/ExitStatus.h"
#include "service/ListenProbe.h"
#include "service/Log.h"
#include "service/ProxyUsers.h"
#include "service/RateStore.h"

namespace RateService {
namespace {

// Whether the service could listen on address. A port in use is not an
// error: it is most often the running service's, which a restart frees
// before the new start listens, or the socket unit's, which passes it to
// the service; inUse says so.
TResult<void, TStartError> ProbeListen(const TListenAddress& address, bool& inUse) {
  const TResult<TListenProbe> probe = RateService::ProbeListen(address.Host, address.Port);
  if (!probe) return StartError(ExitStatus::Unavailable, probe.Message());
  inUse = probe.Value() == TListenProbe::InUse;
  return {};
}

}  // namespace

TResult<TConfigCheck, TStartError> CheckConfiguration(const TOptions& options) {
  TConfigCheck check;
  std::string users = "no users file";
  if (!options.ProxyUsersFile.empty()) {
    TResult<TProxyUsers, TUsersFileError> loaded = TProxyUsers::Load(options.ProxyUsersFile);
    if (!loaded)
      return StartError(loaded.Error().NotReadable ? ExitStatus::NoInput : ExitStatus::DataError, "--proxy-users: " + loaded.Message());
    for (const std::string& warning : loaded.Value().Warnings()) check.Notes.push_back("--proxy-users: " + warning);
    users = "users file " + options.ProxyUsersFile + ": " + std::to_string(loaded.Value().Size()) + " users";
  }
  if (TResult<void> log = CheckRequestLog(options.AccessLog); !log) return StartError(ExitStatus::CantCreate, log.Message());
  bool inUse = false;
  TARVO_TRY(ProbeListen(options.Listen, inUse));
  if (TResult<void> store = CheckStore(options.StateDirectory); !store)
    return StartError(ExitStatus::CantCreate, store.Message());
  check.Summary = "the settings are good: listen on " + options.Listen.Host + ":" +
                  std::to_string(options.Listen.Port) +
                  (inUse ? " (in use now: by the running service, or by the socket unit that passes it to the service; "
                           "a start that listens itself fails while it is)"
                         : "") +
                  ", store in " + options.StateDirectory + ", " + users +
                  ", request log " + (options.AccessLog == "-" ? std::string("on standard output") : options.AccessLog);
  return check;
}

}  // namespace RateService
