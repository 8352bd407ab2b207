/*
 * Turns a password into 23 printable characters and back. Scrambling fills a 17-byte block with
 * clock-seeded filler, lays the length and characters over it, XORs it with the keystream and
 * encodes the result; unscrambling undoes these steps in reverse. Both the filler and the
 * keystream come from one shared generator state, so each use restarts it with its own seed first.
 */
#include "conduit/PasswordScramble.h"

#include <chrono>

namespace {

// The library's one pseudo-random generator: a 32-bit linear congruential
// state whose draws are the top 8 bits of each new state.
uint32_t RandomState = 0;

void RestartRandom(uint32_t seed) { RandomState = seed; }

uint8_t DrawRandomByte() {
  RandomState = RandomState * 134775813u + 1u;
  return static_cast<uint8_t>(RandomState >> 24);
}

constexpr uint32_t ScrambleSeed = static_cast<uint32_t>(TARVO_SCRAMBLE_SEED);

void XorWithKeystream(uint8_t (&block)[PasswordBlockSize]) {
  // The restart makes every call draw the same bytes, so a second XOR undoes the first.
  RestartRandom(ScrambleSeed);
  for (uint8_t& b : block) b ^= DrawRandomByte();
}

uint32_t MillisecondsSinceMidnightUtc() {
  using namespace std::chrono;
  auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(sinceEpoch % (24LL * 60 * 60 * 1000));
}

// Rounds up: 17 bytes are 136 bits, and (136 + 5) / 6 gives 23.
std::size_t SixBitLength(uint16_t count) { return (8u * count + 5u) / 6u; }

}  // namespace

std::string EncodeSixBit(const uint8_t* bytes, uint16_t count) {
  std::string text;
  text.reserve(SixBitLength(count) + 3);
  for (std::size_t i = 0; i < count; i += 3) {
    uint32_t v = bytes[i];
    if (i + 1 < count) v += 256u * bytes[i + 1];
    if (i + 2 < count) v += 65536u * bytes[i + 2];
    for (int digit = 0; digit < 4; ++digit, v >>= 6) text.push_back(static_cast<char>('0' + (v & 63)));
  }
  // The loop writes whole groups of four, 24 characters for 17 bytes; the one cut here is '0',
  // since the last group holds only 16 bits.
  text.resize(SixBitLength(count));
  return text;
}

std::string DecodeSixBit(const std::string& text, uint16_t count) {
  const std::size_t used = SixBitLength(count);
  std::string bytes;
  bytes.reserve(count + 2u);
  for (std::size_t group = 0; group * 3 < count; ++group) {
    uint32_t v = 0;
    for (std::size_t digit = 0; digit < 4; ++digit) {
      std::size_t at = group * 4 + digit;
      unsigned char c = at < used && at < text.size() ? static_cast<unsigned char>(text[at]) : '0';
      v |= static_cast<uint32_t>((c - '0') & 63) << (6 * digit);
    }
    for (int b = 0; b < 3; ++b, v >>= 8) bytes.push_back(static_cast<char>(v & 255));
  }
  bytes.resize(count);
  return bytes;
}

std::string ScramblePassword(const std::string& password) {
  const std::size_t length = password.size() < PasswordMaxLength ? password.size() : PasswordMaxLength;
  uint8_t block[PasswordBlockSize];
  RestartRandom(MillisecondsSinceMidnightUtc());
  for (uint8_t& b : block) b = DrawRandomByte();
  // Written after the fill, so the bytes past the password stay filler; the length marks where
  // they begin.
  block[0] = static_cast<uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) block[1 + i] = static_cast<uint8_t>(password[i]);
  XorWithKeystream(block);
  return EncodeSixBit(block, PasswordBlockSize);
}

std::string UnscramblePassword(const std::string& stored) {
  std::string text = stored.substr(0, StoredPasswordLength);
  text.resize(StoredPasswordLength, '0');
  const std::string decoded = DecodeSixBit(text, PasswordBlockSize);
  uint8_t block[PasswordBlockSize];
  for (std::size_t i = 0; i < PasswordBlockSize; ++i) block[i] = static_cast<uint8_t>(decoded[i]);
  XorWithKeystream(block);
  // Altered text can decode to a length byte up to 255; the cap keeps the read inside the block.
  const std::size_t length = block[0] > PasswordMaxLength ? PasswordMaxLength : block[0];
  return std::string(reinterpret_cast<const char*>(block + 1), length);
}
