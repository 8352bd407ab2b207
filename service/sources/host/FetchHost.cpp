// Fetching on Linux: a file's facts from stat(2); HTTPS trusts the
// system's store, which libcurl finds itself.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "service/sources/Fetch.h"
#include "service/sources/FetchDetail.h"

namespace RateService::Detail {

TResult<TFileFacts> FileFacts(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Failure("cannot read " + path + ": " + std::strerror(errno));
  TFileFacts facts;
  facts.Folder = S_ISDIR(info.st_mode);
  facts.Size = static_cast<std::uint64_t>(info.st_size);
  facts.ModifiedSeconds = info.st_mtim.tv_sec;
  facts.ModifiedNanoseconds = info.st_mtim.tv_nsec;
  return facts;
}

TResult<std::string> DefaultCaFile() { return std::string(); }

}  // namespace RateService::Detail

namespace RateService {

std::string DefaultTrustHelp() { return "the system's"; }

}  // namespace RateService
