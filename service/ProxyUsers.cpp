#include "service/ProxyUsers.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/base/Text.h"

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

std::optional<std::string> DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++padding;
      } else if (padding > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    const unsigned triple = (unsigned)v[0] << 18 | (unsigned)v[1] << 12 | (unsigned)v[2] << 6 | (unsigned)v[3];
    bytes += (char)(triple >> 16);
    if (padding < 2) bytes += (char)(triple >> 8 & 0xFF);
    if (padding < 1) bytes += (char)(triple & 0xFF);
  }
  return bytes;
}

namespace {

TUsersFileError UsersFileError(std::string message, bool notReadable = false) {
  TUsersFileError error;
  error.Message = std::move(message);
  error.NotReadable = notReadable;
  return error;
}

}  // namespace

TResult<TProxyUsers, TUsersFileError> TProxyUsers::Load(const std::string& path) {
  std::ifstream file(path);
  if (!file) return UsersFileError("cannot read " + path + ": " + std::strerror(errno), true);
  TProxyUsers users;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (colon == 0 || !KnownHash(hash))
      return UsersFileError(path + ":" + std::to_string(number) + ": not a user with a bcrypt or SHA crypt hash");
    users.m_hashes[line.substr(0, colon)] = hash;
  }
  if (file.bad()) return UsersFileError("cannot read " + path + ": " + std::strerror(errno), true);
  if (users.m_hashes.empty()) return UsersFileError(path + ": no users");
  return users;
}

bool TProxyUsers::Allows(const std::string& authorization) const {
  const std::string_view value = Text::Trim(authorization);
  if (!Text::StartsWithNoCase(value, "Basic ")) return false;
  const std::optional<std::string> credentials = DecodeBase64(std::string(Text::Trim(value.substr(6))));
  if (!credentials) return false;
  const std::size_t colon = credentials->find(':');
  if (colon == std::string::npos) return false;
  auto user = m_hashes.find(credentials->substr(0, colon));
  // An unknown user is checked against a fixed hash, so that the time taken
  // does not tell which users exist.
  static const std::string Decoy = "$5$rounds=5000$tarvodecoysalt$";
  const std::string& hash = user == m_hashes.end() ? Decoy : user->second;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* result = crypt_r(credentials->substr(colon + 1).c_str(), hash.c_str(), data.get());
  const bool match = result && result[0] != '*' && ConstantTimeEqual(result, hash);
  return match && user != m_hashes.end();
}

}  // namespace RateService
