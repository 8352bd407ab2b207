// crypt hashes with libcrypt (crypt_r, crypt_gensalt_rn), random bytes
// from getrandom.
#include <crypt.h>
#include <sys/random.h>

#include <cstring>
#include <memory>

#include "service/ProxyUsersDetail.h"

namespace RateService::Detail {

TResult<void> CanCheckHashes() { return {}; }

std::string CryptHash(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* hash = crypt_r(password.c_str(), setting.c_str(), data.get());
  // crypt_r marks a failure with a leading "*".
  return hash && hash[0] != '*' ? std::string(hash) : std::string();
}

std::string NewSetting(const std::string& prefix, unsigned long count) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  return crypt_gensalt_rn(prefix.c_str(), count, nullptr, 0, salt, sizeof salt) ? std::string(salt) : std::string();
}

bool RandomBytes(void* buffer, std::size_t size) { return getrandom(buffer, size, 0) == (ssize_t)size; }

}  // namespace RateService::Detail
