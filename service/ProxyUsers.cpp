#include "service/ProxyUsers.h"

#include <crypt.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace RateService {
namespace {

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t length = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < length; ++i) difference |= (unsigned char)(a[i] ^ b[i]);
  return difference == 0;
}

bool KnownHash(const std::string& hash) {
  return hash.rfind("$2y$", 0) == 0 || hash.rfind("$2b$", 0) == 0 || hash.rfind("$2a$", 0) == 0 ||
         hash.rfind("$5$", 0) == 0 || hash.rfind("$6$", 0) == 0;
}

}  // namespace

bool DecodeBase64(const std::string& text, std::string& bytes) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++padding;
      } else if (padding > 0 || (v[k] = value(c)) < 0) {
        return false;
      }
    }
    const unsigned triple = (unsigned)v[0] << 18 | (unsigned)v[1] << 12 | (unsigned)v[2] << 6 | (unsigned)v[3];
    bytes += (char)(triple >> 16);
    if (padding < 2) bytes += (char)(triple >> 8 & 0xFF);
    if (padding < 1) bytes += (char)(triple & 0xFF);
  }
  return true;
}

std::optional<TProxyUsers> TProxyUsers::Load(const std::string& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TProxyUsers users;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (colon == 0 || !KnownHash(hash)) {
      error = path + ":" + std::to_string(number) + ": not a user with a bcrypt or SHA crypt hash";
      return std::nullopt;
    }
    users.Hashes[line.substr(0, colon)] = hash;
  }
  if (users.Hashes.empty()) {
    error = path + ": no users";
    return std::nullopt;
  }
  return users;
}

bool TProxyUsers::Allows(const std::string& authorization) const {
  std::size_t start = 0;
  while (start < authorization.size() && authorization[start] == ' ') ++start;
  if (authorization.size() - start < 6 || strncasecmp(authorization.c_str() + start, "Basic ", 6) != 0) return false;
  std::string encoded = authorization.substr(start + 6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.erase(0, 1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.pop_back();
  std::string credentials;
  if (!DecodeBase64(encoded, credentials)) return false;
  const std::size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  auto user = Hashes.find(credentials.substr(0, colon));
  // An unknown user is checked against a fixed hash, so that the time taken
  // does not tell which users exist.
  static const std::string Decoy = "$5$rounds=5000$tarvodecoysalt$";
  const std::string& hash = user == Hashes.end() ? Decoy : user->second;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* result = crypt_r(credentials.substr(colon + 1).c_str(), hash.c_str(), data.get());
  const bool match = result && result[0] != '*' && ConstantTimeEqual(result, hash);
  return match && user != Hashes.end();
}

}  // namespace RateService
