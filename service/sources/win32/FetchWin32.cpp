// Fetching on Windows: a file's facts from its attributes; HTTPS trusts
// the CA bundle installed beside the program (Mozilla's roots), since
// libcurl's TLS here (mbedTLS) cannot read the system's certificate store.
#include <windows.h>

#include "service/sources/Fetch.h"
#include "service/sources/FetchDetail.h"
#include "service/sources/win32/SystemError.h"

namespace RateService::Detail {
namespace {

constexpr const char* BundleName = "ca-certificates.crt";
// FILETIME counts 100 ns from 1601-01-01; Unix time seconds from 1970.
constexpr std::uint64_t TicksPerSecond = 10000000;
constexpr std::int64_t SecondsFrom1601To1970 = 11644473600;

}  // namespace

TResult<TFileFacts> FileFacts(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return Failure("cannot read " + path + ": " + SystemErrorWords(GetLastError()));
  TFileFacts facts;
  facts.Folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.Size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  facts.ModifiedSeconds = static_cast<std::int64_t>(ticks / TicksPerSecond) - SecondsFrom1601To1970;
  facts.ModifiedNanoseconds = static_cast<long>(ticks % TicksPerSecond) * 100;
  return facts;
}

TResult<std::string> DefaultCaFile() {
  char program[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return Failure("no CA bundle: the program's own folder is not known (" + SystemErrorWords(GetLastError()) + ")");
  std::string bundle(program, length);
  bundle.erase(bundle.find_last_of("\\/") + 1);
  bundle += BundleName;
  if (GetFileAttributesA(bundle.c_str()) == INVALID_FILE_ATTRIBUTES)
    return Failure("no CA bundle at " + bundle + " (" + SystemErrorWords(GetLastError()) +
                   "): it is installed beside the program");
  return bundle;
}

}  // namespace RateService::Detail

namespace RateService {

std::string DefaultTrustHelp() { return std::string("the CA bundle\nbeside the program (") + Detail::BundleName + ")"; }

}  // namespace RateService
