// The accounts that may use the service as a proxy: an htpasswd file of
// "user:hash" lines (bcrypt, SHA-256 or SHA-512 crypt, as htpasswd -B, -2
// and -5 write them), checked with crypt_r.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace RateService {

class TProxyUsers {
 public:
  // Reads the file; nothing and a one-line reason when it cannot be read or
  // holds a line that is not "user:hash" with a hash crypt_r understands.
  static std::optional<TProxyUsers> Load(const std::string& path, std::string& error);
  // True when the value of a Proxy-Authorization header names an account
  // with its password.
  bool Allows(const std::string& authorization) const;

 private:
  std::map<std::string, std::string> Hashes;
};

// RFC 4648 Base64; false for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

}  // namespace RateService
