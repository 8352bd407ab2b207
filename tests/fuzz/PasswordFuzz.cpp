// Fuzzes the stored password's decoding: any stored text unscrambles to at
// most 16 characters, and the 6-bit encoding round-trips any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "conduit/PasswordScramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (UnscramblePassword(text).size() > 16) std::abort();

  const uint16_t count = static_cast<uint16_t>(size > 768 ? 768 : size);
  const std::string decoded = DecodeSixBit(text, count);
  if (decoded.size() != count) std::abort();

  const std::string encoded = EncodeSixBit(data, count);
  if (encoded.size() != (8u * count + 5u) / 6u) std::abort();
  for (char c : encoded)
    if (c < '0' || c > 'o') std::abort();
  if (DecodeSixBit(encoded, count) != text.substr(0, count)) std::abort();

  if (UnscramblePassword(ScramblePassword(text)) != text.substr(0, 16)) std::abort();
  return 0;
}
