// The store on Windows: its folder takes the access of the folder it is
// made in (the service's state folder sets who may read it).
#include <windows.h>

#include "service/RateStoreDetail.h"

namespace RateService::Detail {

TResult<void> MakeStoreFolder(const std::string& directory) {
  if (CreateDirectoryA(directory.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return {};
  return Failure("cannot create " + directory + ": " + SystemErrorText(static_cast<int>(error)));
}

std::string SystemErrorText(int code) { return "error " + std::to_string(code); }

}  // namespace RateService::Detail
