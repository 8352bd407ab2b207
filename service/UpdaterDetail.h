// What the updater asks of the system it runs on. Internal to the store:
// one backend for Linux (host/UpdaterHost.cpp), one for Windows
// (win32/UpdaterWin32.cpp).
#ifndef TARVOPALM_SERVICE_UPDATERDETAIL_H
#define TARVOPALM_SERVICE_UPDATERDETAIL_H

namespace RateService::Detail {

// A long-running service on a small machine: the memory a history import
// took goes back to the system once it is done.
void ReleaseFreeMemory() noexcept;

}  // namespace RateService::Detail

#endif
