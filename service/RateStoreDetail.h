// What the store asks of the system it runs on. Internal to the store:
// one backend for Linux (host/RateStoreHost.cpp), one for Windows
// (win32/RateStoreWin32.cpp). The backends also hold the store's public
// functions that are the system's alone: MakeDirectories, the state
// directory's lock (TStateLock, LockStateDirectory).
#ifndef TARVOPALM_SERVICE_RATESTOREDETAIL_H
#define TARVOPALM_SERVICE_RATESTOREDETAIL_H

#include <string>

#include "platform/base/Result.h"

namespace RateService::Detail {

// The file name in directory, as the system writes a path: directory/name
// on Linux, directory\name on Windows (no second separator after a
// directory that ends with one).
std::string InFolder(const std::string& directory, const std::string& name);

// The store's folder, made when it is missing: on Linux for the service's
// user alone (0700); on Windows with the access its parent gives.
TResult<void> MakeStoreFolder(const std::string& directory);

// The system's reason behind a failed file operation of SQLite's
// (sqlite3_system_errno: errno on Linux, GetLastError on Windows).
std::string SystemErrorText(int code);

// Whether a file or folder is there (whatever it is).
bool Exists(const std::string& path);

// Whether this process can write path, a file of the store (folder false)
// or the state directory (which SQLite makes its write-ahead files in),
// and if not, what it must be given, whose it is and whom the service runs
// as. Nothing to say when it is not there: it is made when needed.
TResult<void> CheckWritable(const std::string& path, bool folder);

// Where the first missing part of directory would be made can be written:
// else "cannot create the state directory DIRECTORY: PARENT: why".
TResult<void> CheckCanMake(const std::string& directory);

// Whether file can be opened for reading; the error is why not.
TResult<void> CheckReadable(const std::string& file);

// Makes temporary, a restored store about to take the place of store in
// directory, the service's as the directory is. On Linux it is given the
// directory's owner and group and the store's mode (0600 for a new one);
// the error is why not ("cannot give TEMPORARY to USER: why"). On Windows
// there is nothing to do (see the backend).
TResult<void> GiveToTheService(const std::string& temporary, const std::string& directory,
                               const std::string& store);

// Removes path; there being none is no error. The error is why not.
TResult<void> RemoveIfThere(const std::string& path);

// How to stop the service that holds a state directory, for the error
// that says it runs.
const char* StopCommand();

}  // namespace RateService::Detail

#endif
