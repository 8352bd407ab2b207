// The probe with Winsock: the socket bound alone (SO_EXCLUSIVEADDRUSE). A
// port another socket holds alone answers WSAEACCES, one it shares
// WSAEADDRINUSE: both are taken.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "service/ListenProbe.h"
#include "service/sources/win32/SystemError.h"

namespace RateService {

TResult<TListenProbe> ProbeListen(const std::string& host, unsigned port) {
  const std::string service = std::to_string(port);
  const std::string named = host + ":" + service;
  WSADATA winsock;
  // WSAStartup returns its error code itself, and a failed start must not be paired with
  // WSACleanup; every return after this one follows a cleanup.
  if (const int started = WSAStartup(MAKEWORD(2, 2), &winsock); started != 0)
    return Failure("cannot listen on " + named + ": " + Detail::SystemErrorWords(static_cast<unsigned long>(started)));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); lookup != 0) {
    WSACleanup();
    return Failure("cannot listen on " + named + ": " + Detail::SystemErrorWords(static_cast<unsigned long>(lookup)));
  }
  int reason = 0;
  bool bound = false;
  // Tries the addresses in turn and stops at the first that binds, so one success outweighs
  // earlier failures; if none binds, reason holds the last failure.
  for (addrinfo* candidate = found; candidate && !bound; candidate = candidate->ai_next) {
    const SOCKET probe = socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
    if (probe == INVALID_SOCKET) {
      reason = WSAGetLastError();
      continue;
    }
    const BOOL alone = TRUE;
    // Has to be set before bind to take effect on it.
    setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&alone), sizeof alone);
    bound = bind(probe, candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) == 0;
    // Read before closesocket, which may itself change the thread's last error.
    if (!bound) reason = WSAGetLastError();
    // Closed even when bound, which gives the port up again: the answer holds for the moment of
    // the probe and reserves nothing.
    closesocket(probe);
  }
  freeaddrinfo(found);
  WSACleanup();
  if (bound) return TListenProbe::Free;
  if (reason == WSAEADDRINUSE || reason == WSAEACCES) return TListenProbe::InUse;
  return Failure("cannot listen on " + named + ": " + Detail::SystemErrorWords(static_cast<unsigned long>(reason)));
}

}  // namespace RateService
