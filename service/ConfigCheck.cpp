#include "service/ConfigCheck.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/Log.h"
#include "service/ProxyUsers.h"
#include "service/RateStore.h"

namespace RateService {
namespace {

// Whether the service could listen on address: bound and let go at once.
// A port in use is not an error: it is most often the running service's,
// which a restart frees before the new start listens, or the socket unit's,
// which passes it to the service; inUse says so.
TResult<void, TStartError> ProbeListen(const TListenAddress& address, bool& inUse) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.Port);
  const std::string named = address.Host + ":" + port;
  if (const int lookup = getaddrinfo(address.Host.c_str(), port.c_str(), &hints, &found); lookup != 0)
    return StartError(EX_UNAVAILABLE, "cannot listen on " + named + ": " + gai_strerror(lookup));
  int reason = 0;
  bool bound = false;
  for (addrinfo* candidate = found; candidate && !bound; candidate = candidate->ai_next) {
    const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) {
      reason = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound = ::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0;
    if (!bound) reason = errno;
    ::close(fd);
  }
  freeaddrinfo(found);
  if (bound) return {};
  if (reason == EADDRINUSE) {
    inUse = true;
    return {};
  }
  return StartError(EX_UNAVAILABLE, "cannot listen on " + named + ": " + std::strerror(reason) +
                                        (reason == EACCES ? " (ports below 1024 need privileges)" : ""));
}

}  // namespace

TResult<TConfigCheck, TStartError> CheckConfiguration(const TOptions& options) {
  TConfigCheck check;
  std::string users = "no users file";
  if (!options.ProxyUsersFile.empty()) {
    TResult<TProxyUsers, TUsersFileError> loaded = TProxyUsers::Load(options.ProxyUsersFile);
    if (!loaded)
      return StartError(loaded.Error().NotReadable ? EX_NOINPUT : EX_DATAERR, "--proxy-users: " + loaded.Message());
    for (const std::string& warning : loaded.Value().Warnings()) check.Notes.push_back("--proxy-users: " + warning);
    users = "users file " + options.ProxyUsersFile + ": " + std::to_string(loaded.Value().Size()) + " users";
  }
  if (TResult<void> log = CheckRequestLog(options.AccessLog); !log) return StartError(EX_CANTCREAT, log.Message());
  bool inUse = false;
  TARVO_TRY(ProbeListen(options.Listen, inUse));
  if (TResult<void> store = CheckStore(options.StateDirectory); !store)
    return StartError(EX_CANTCREAT, store.Message());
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
