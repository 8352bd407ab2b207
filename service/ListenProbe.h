// Whether the service could listen on an address now: a socket of its own
// is bound there, as the service's would be, and let go at once. On
// Windows the socket is bound alone (SO_EXCLUSIVEADDRUSE), so that a port
// another program listens on is found taken whatever that program asked
// of the system.
#ifndef TARVOPALM_SERVICE_LISTENPROBE_H
#define TARVOPALM_SERVICE_LISTENPROBE_H

#include <string>

#include "platform/base/Result.h"

namespace RateService {

enum class TListenProbe { Free, InUse };

// The error says why the address cannot be listened on at all ("cannot
// listen on HOST:PORT: why": no such address here, a port below 1024
// without the privilege).
TResult<TListenProbe> ProbeListen(const std::string& host, unsigned port);

}  // namespace RateService

#endif
