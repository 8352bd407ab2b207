// The keyed hash with mbedTLS's HMAC, whole for each call: on Windows the
// gate checks no users (a users file is refused there), so nothing here
// is on a request's path.
#include <mbedtls/md.h>

#include <array>

#include "service/KeyedHash.h"
#include "service/System.h"

namespace RateService {

struct TKeyedHash::TState {
  std::array<unsigned char, 32> Key{};
};

TKeyedHash::TKeyedHash() {
  auto state = std::make_unique<TState>();
  if (FillRandom(state->Key.data(), state->Key.size())) m_state = std::move(state);
}

TKeyedHash::~TKeyedHash() = default;

std::string TKeyedHash::Of(const std::string& text) const {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!m_state || !sha256) return {};
  unsigned char made[32];
  if (mbedtls_md_hmac(sha256, m_state->Key.data(), m_state->Key.size(),
                      reinterpret_cast<const unsigned char*>(text.data()), text.size(), made) != 0)
    return {};
  return std::string(reinterpret_cast<const char*>(made), sizeof made);
}

}  // namespace RateService
