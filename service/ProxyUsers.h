// The accounts that may use the service as a proxy: an htpasswd file of
// "user:hash" lines (bcrypt, SHA-256 or SHA-512 crypt, as htpasswd -B, -2
// and -5 write them), checked with crypt_r.
#ifndef TARVOPALM_SERVICE_PROXYUSERS_H
#define TARVOPALM_SERVICE_PROXYUSERS_H

#include <map>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace RateService {

// Why a users file was not taken: one that cannot be read at all, or one
// that holds something other than accounts.
struct TUsersFileError : TError {
  bool NotReadable = false;
};

class TProxyUsers {
 public:
  // Reads the file: refused when it cannot be read, holds no account, or
  // holds a line that is not "user:hash" with a hash crypt_r understands.
  static TResult<TProxyUsers, TUsersFileError> Load(const std::string& path);
  // True when the value of a Proxy-Authorization header names an account
  // with its password.
  bool Allows(const std::string& authorization) const;

 private:
  std::map<std::string, std::string> m_hashes;  // by user
};

// RFC 4648 Base64; nothing for anything else.
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace RateService

#endif
