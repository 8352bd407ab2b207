// What fetching asks of the system it runs on. Internal to the sources:
// one backend for Linux (host/FetchHost.cpp), one for Windows
// (win32/FetchWin32.cpp).
#ifndef TARVOPALM_SERVICE_FETCHDETAIL_H
#define TARVOPALM_SERVICE_FETCHDETAIL_H

#include <cstdint>
#include <string>

#include "platform/base/Result.h"

namespace RateService::Detail {

// What a file's validators are made of.
struct TFileFacts {
  bool Folder = false;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;  // Unix time
  long ModifiedNanoseconds = 0;
};

// "cannot read PATH: why" when there is no such file or it cannot be looked at.
TResult<TFileFacts> FileFacts(const std::string& path);

// The CA file an HTTPS fetch trusts when it is given none: on Linux none
// (libcurl reads the system's store); on Windows, whose store libcurl's TLS
// cannot read, the bundle installed beside the program, and an error when
// it is not there.
TResult<std::string> DefaultCaFile();

}  // namespace RateService::Detail

#endif
