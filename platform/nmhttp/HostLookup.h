// A host lookup bounded in time. The system's resolver cannot be
// interrupted, so it runs on a worker thread that the caller may walk away
// from; the worker and the caller share its state.
#ifndef TARVOPALM_NMHTTP_HOSTLOOKUP_H
#define TARVOPALM_NMHTTP_HOSTLOOKUP_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/nmhttp/Socket.h"

namespace nmhttp {

enum class TLookupOutcome { Found, NotFound, TimedOut };

// A negative timeout waits without bound.
TLookupOutcome LookUpHost(const std::string& host, uint16_t port, int timeoutMs,
                          std::vector<nmsocket::TAddress>& addresses);

}  // namespace nmhttp

#endif
