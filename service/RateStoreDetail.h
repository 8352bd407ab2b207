// What the store asks of the system it runs on. Internal to the store:
// one backend for Linux (host/RateStoreHost.cpp), one for Windows
// (win32/RateStoreWin32.cpp).
#ifndef TARVOPALM_SERVICE_RATESTOREDETAIL_H
#define TARVOPALM_SERVICE_RATESTOREDETAIL_H

#include <string>

#include "platform/base/Result.h"

namespace RateService::Detail {

// The store's folder, made when it is missing: on Linux for the service's
// user alone (0700); on Windows with the access its parent gives.
TResult<void> MakeStoreFolder(const std::string& directory);

// The system's reason behind a failed file operation of SQLite's
// (sqlite3_system_errno: errno on Linux, GetLastError on Windows).
std::string SystemErrorText(int code);

}  // namespace RateService::Detail

#endif
