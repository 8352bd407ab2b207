// What the service tells the system's service manager, and what it takes
// from it: on Linux systemd (socket activation and the notification
// socket of Type=notify units), on Windows the service control manager.
// Without a manager (a run from a shell, a test) each call does nothing.
#ifndef TARVOPALM_SERVICE_SERVICEMANAGER_H
#define TARVOPALM_SERVICE_SERVICEMANAGER_H

#include <cstdint>
#include <string>
#include <vector>

namespace RateService {
namespace ServiceManager {

// A listening socket as the system knows it (a descriptor on Linux).
using TNativeSocket = std::intptr_t;

// The listening sockets the manager opened for the service and handed to
// it at its start, in the order its socket unit lists them; none when the
// service is to listen itself. Taken once: what names them is cleared,
// so that a program the service starts does not take them too.
std::vector<TNativeSocket> TakeListeningSockets();

// The store is open and the service answers.
void NotifyReady();
// The service has begun to stop: it answers what is under way, nothing new.
void NotifyStopping();
// A line the manager shows with the service's state (systemctl status).
void NotifyStatus(const std::string& text);

}  // namespace ServiceManager
}  // namespace RateService

#endif
