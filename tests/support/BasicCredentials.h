// A Proxy-Authorization value as a client sends it: "Basic" and the Base64
// of "user:password" (RFC 4648), made independently of the service's own
// decoder.
#ifndef TARVOPALM_TESTS_BASICCREDENTIALS_H
#define TARVOPALM_TESTS_BASICCREDENTIALS_H

#include <string>

inline std::string Basic(const std::string& credentials) {
  static const char* Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    unsigned n = (unsigned char)credentials[i] << 16;
    if (i + 1 < credentials.size()) n |= (unsigned char)credentials[i + 1] << 8;
    if (i + 2 < credentials.size()) n |= (unsigned char)credentials[i + 2];
    out += Alphabet[n >> 18 & 63];
    out += Alphabet[n >> 12 & 63];
    out += i + 1 < credentials.size() ? Alphabet[n >> 6 & 63] : '=';
    out += i + 2 < credentials.size() ? Alphabet[n & 63] : '=';
  }
  return "Basic " + out;
}

#endif
