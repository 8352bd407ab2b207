// The names the Windows service is known by, shared by the service's run
// (ServiceManagerWin32.cpp) and its installation (ServiceSetupWin32.cpp).
#ifndef TARVOPALM_SERVICE_SERVICENAMES_H
#define TARVOPALM_SERVICE_SERVICENAMES_H

namespace RateService::ServiceManager::Detail {

// The service's name for the service control manager (sc, net start) and
// the event log's source of its events.
inline constexpr const char* ServiceName = "TarvoPalmRates";
inline constexpr const char* DisplayName = "TarvoPalm rate service";
// The name of the default settings' resource in the program (RCDATA).
inline constexpr const char* DefaultSettingsResource = "DEFAULT_SETTINGS";

}  // namespace RateService::ServiceManager::Detail

#endif
