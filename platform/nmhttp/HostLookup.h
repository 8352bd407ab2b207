// A host lookup bounded in time. The system's resolver cannot be
// interrupted, so it runs on a worker thread that the caller may walk away
// from; the worker and the caller share its state.
#ifndef TARVOPALM_NMHTTP_HOSTLOOKUP_H
#define TARVOPALM_NMHTTP_HOSTLOOKUP_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/nmhttp/Socket.h"

namespace HostLookup {

struct TLookupError : TError {
  enum TKind { NotFound, TimedOut } Kind = NotFound;
};

// The host's addresses, IPv4 first; never empty. A negative timeout waits
// without bound.
TResult<std::vector<Socket::TAddress>, TLookupError> LookUpHost(const std::string& host, uint16_t port, int timeoutMs);

}  // namespace HostLookup

#endif
