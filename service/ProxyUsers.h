// The accounts that may use the service as a proxy: an htpasswd file of
// "user:hash" lines (bcrypt, SHA-256 or SHA-512 crypt, as htpasswd -B, -2
// and -5 write them), checked with crypt (libcrypt's crypt_r; the Windows
// build has none, and refuses a users file, saying so).
#ifndef TARVOPALM_SERVICE_PROXYUSERS_H
#define TARVOPALM_SERVICE_PROXYUSERS_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace RateService {

// Why a users file was not taken: one that cannot be read at all, or one
// that holds something other than accounts ("FILE:LINE: what is wrong").
struct TUsersFileError : TError {
  bool NotReadable = false;
};

struct TBasicCredentials {
  std::string User, Password;
};

// The user and password of a Proxy-Authorization value ("Basic" and the
// Base64 of "user:password"); nothing for anything else.
std::optional<TBasicCredentials> ReadBasicCredentials(std::string_view authorization);

class TProxyUsers {
 public:
  // Reads the file. Refused: a file that cannot be read, holds no account,
  // or a line that is not "user:hash" with a hash crypt_r checks in bounded
  // time, a user listed twice, a name with blanks around it. Taken with a
  // warning: blanks after a hash (they are dropped).
  static TResult<TProxyUsers, TUsersFileError> Load(const std::string& path);

  // What was taken with a word of warning, "FILE:LINE: ..." each.
  const std::vector<std::string>& Warnings() const { return m_warnings; }
  std::size_t Size() const { return m_hashes.size(); }
  bool Knows(const std::string& user) const { return m_hashes.count(user) != 0; }

  // True when password is user's. An unknown user, or a password with a NUL
  // byte in it, is checked against a hash of the same cost as the file's
  // most common one, so that the time taken does not tell which users exist.
  bool Verify(const std::string& user, const std::string& password) const;
  // True when the value of a Proxy-Authorization header names an account
  // with its password.
  bool Allows(std::string_view authorization) const;

 private:
  std::map<std::string, std::string> m_hashes;  // by user
  std::string m_decoy;                          // the hash unknown users are checked against
  std::vector<std::string> m_warnings;
};

// RFC 4648 Base64; nothing for anything else.
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace RateService

#endif
