// The exit statuses of the service's commands, those of sysexits.h (which
// not every system's C library has), so that a script or a service manager
// tells the faults apart the same way on every system.
#ifndef TARVOPALM_SERVICE_EXITSTATUS_H
#define TARVOPALM_SERVICE_EXITSTATUS_H

namespace RateService::ExitStatus {

inline constexpr int Ok = 0;
inline constexpr int Usage = 64;        // a bad option or settings file
inline constexpr int DataError = 65;    // a file that is not what it must be
inline constexpr int NoInput = 66;      // a file that cannot be read
inline constexpr int Unavailable = 69;  // an address that cannot be listened on
inline constexpr int Software = 70;     // the system failed the program
inline constexpr int CantCreate = 73;   // a folder or file that cannot be made or written
inline constexpr int TempFail = 75;     // in use: try again once the other has let go
inline constexpr int NoPermission = 77; // the rights of an administrator are needed

}  // namespace RateService::ExitStatus

#endif
