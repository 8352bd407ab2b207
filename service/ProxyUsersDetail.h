// What the users file asks of the system: crypt hashes and random bytes.
// Internal to the server's library: one backend for Linux
// (host/ProxyUsersHost.cpp, libcrypt's crypt_r), one for Windows
// (win32/ProxyUsersWin32.cpp, which has no crypt).
#ifndef TARVOPALM_SERVICE_PROXYUSERSDETAIL_H
#define TARVOPALM_SERVICE_PROXYUSERSDETAIL_H

#include <cstddef>
#include <string>

#include "platform/base/Result.h"

namespace RateService::Detail {

// Whether hashes can be checked here at all; else why not.
TResult<void> CanCheckHashes();

// The crypt hash of password with setting (a whole hash, or a salt
// NewSetting made), as crypt_r makes it; empty when it cannot be made.
// password ends at its first NUL, as crypt_r reads it.
std::string CryptHash(const std::string& password, const std::string& setting);

// A new salt of the scheme prefix ("$2y$", "$5$", ...) and cost or rounds
// count (0: the scheme's default); empty when none can be made.
std::string NewSetting(const std::string& prefix, unsigned long count);

// size bytes from the system's source of randomness; false without them.
bool RandomBytes(void* buffer, std::size_t size);

}  // namespace RateService::Detail

#endif
