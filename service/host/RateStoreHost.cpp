// The store on Linux: its folder is the service's user's alone.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "service/RateStoreDetail.h"

namespace RateService::Detail {

TResult<void> MakeStoreFolder(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return Failure("cannot create " + directory + ": " + std::strerror(errno));
  return {};
}

std::string SystemErrorText(int code) { return std::strerror(code); }

}  // namespace RateService::Detail
