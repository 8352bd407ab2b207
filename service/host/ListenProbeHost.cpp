// The probe with POSIX sockets. SO_REUSEADDR as the server sets it, so that
// connections of an earlier run that linger (TIME_WAIT) do not count.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/ListenProbe.h"

namespace RateService {

// Tries a real bind on each address the host resolves to, until one succeeds. Nothing listens and
// the socket is closed again, so the answer holds for that moment only. A port in use is a result
// of its own; other trouble, a failed lookup included, is a Failure.
TResult<TListenProbe> ProbeListen(const std::string& host, unsigned port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const std::string named = host + ":" + service;
  if (const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); lookup != 0)
    return Failure("cannot listen on " + named + ": " + gai_strerror(lookup));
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
    // Read before close, which may set errno itself. A later candidate's failure replaces an
    // earlier one's, so the result below speaks of the last one tried.
    if (!bound) reason = errno;
    ::close(fd);
  }
  freeaddrinfo(found);
  if (bound) return TListenProbe::Free;
  if (reason == EADDRINUSE) return TListenProbe::InUse;
  return Failure("cannot listen on " + named + ": " + std::strerror(reason) +
                 (reason == EACCES ? " (ports below 1024 need privileges)" : ""));
}

}  // namespace RateService
