// Windows has no crypt: a users file is refused there, saying so, and no
// hash is ever made or matched. Random bytes come from the system's
// generator (RtlGenRandom, advapi32's SystemFunction036, on XP too).
#include <windows.h>
#include <ntsecapi.h>

#include "service/ProxyUsersDetail.h"

namespace RateService::Detail {

TResult<void> CanCheckHashes() {
  return Failure("the Windows build checks no password hashes (bcrypt, SHA crypt): a users file is for the service "
                 "on Linux; leave proxy-users out, or run the service that needs one on Linux");
}

std::string CryptHash(const std::string&, const std::string&) { return {}; }

std::string NewSetting(const std::string&, unsigned long) { return {}; }

bool RandomBytes(void* buffer, std::size_t size) {
  return RtlGenRandom(buffer, static_cast<ULONG>(size)) != FALSE;
}

}  // namespace RateService::Detail
