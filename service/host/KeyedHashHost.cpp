// The keyed hash with OpenSSL: the inner and outer hashes' first blocks,
// which only the key sets, are hashed once, and each call goes on from
// copies of them.
#include <openssl/evp.h>

#include <array>

#include "service/KeyedHash.h"
#include "service/System.h"

namespace RateService {

struct TKeyedHash::TState {
  EVP_MD_CTX* Inner = nullptr;
  EVP_MD_CTX* Outer = nullptr;
  ~TState() {
    EVP_MD_CTX_free(Inner);
    EVP_MD_CTX_free(Outer);
  }
};

TKeyedHash::TKeyedHash() {
  std::array<unsigned char, 64> block{};  // a 32-byte key, padded to SHA-256's block
  if (!FillRandom(block.data(), 32)) return;
  auto state = std::make_unique<TState>();
  for (auto [context, pad] : {std::pair{&state->Inner, 0x36}, std::pair{&state->Outer, 0x5c}}) {
    std::array<unsigned char, 64> padded;
    for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = (unsigned char)(block[i] ^ pad);
    *context = EVP_MD_CTX_new();
    if (!*context || EVP_DigestInit_ex(*context, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(*context, padded.data(), padded.size()) != 1)
      return;
  }
  m_state = std::move(state);
}

TKeyedHash::~TKeyedHash() = default;

std::string TKeyedHash::Of(const std::string& text) const {
  if (!m_state) return {};
  // A context for each thread, made once: every request with credentials comes here.
  thread_local const struct TContext {
    EVP_MD_CTX* Made = EVP_MD_CTX_new();
    ~TContext() { EVP_MD_CTX_free(Made); }
  } scratch;
  EVP_MD_CTX* context = scratch.Made;
  unsigned char inner[EVP_MAX_MD_SIZE], outer[EVP_MAX_MD_SIZE];
  unsigned int innerLength = 0, outerLength = 0;
  const bool made = context && EVP_MD_CTX_copy_ex(context, m_state->Inner) == 1 &&
                    EVP_DigestUpdate(context, text.data(), text.size()) == 1 &&
                    EVP_DigestFinal_ex(context, inner, &innerLength) == 1 &&
                    EVP_MD_CTX_copy_ex(context, m_state->Outer) == 1 &&
                    EVP_DigestUpdate(context, inner, innerLength) == 1 &&
                    EVP_DigestFinal_ex(context, outer, &outerLength) == 1;
  return made ? std::string(reinterpret_cast<const char*>(outer), outerLength) : std::string();
}

}  // namespace RateService
