// HMAC-SHA-256 (RFC 2104) under a key of its own, drawn from the system's
// secret randomness when it is made: what the proxy gate remembers a
// checked header by, so that the header itself is never kept.
//
// The Linux backend (host/KeyedHashHost.cpp) is OpenSSL's, the Windows one
// (win32/KeyedHashWin32.cpp) mbedTLS's, the TLS library libcurl is built
// with there.
#ifndef TARVOPALM_SERVICE_KEYEDHASH_H
#define TARVOPALM_SERVICE_KEYEDHASH_H

#include <memory>
#include <string>

namespace RateService {

class TKeyedHash {
 public:
  TKeyedHash();
  ~TKeyedHash();
  TKeyedHash(const TKeyedHash&) = delete;
  TKeyedHash& operator=(const TKeyedHash&) = delete;

  // The 32 bytes of text's hash; empty when it cannot be made (no key:
  // without randomness no key can be kept secret, and nothing is
  // remembered). Safe to call from several threads at once.
  std::string Of(const std::string& text) const;

 private:
  struct TState;
  std::unique_ptr<TState> m_state;  // null without a key
};

}  // namespace RateService

#endif
