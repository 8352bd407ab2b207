// The password scramble: the keystream from the build's seed, the six-bit
// text encoding of the stored block, and what stored texts decode to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "conduit/PasswordScramble.h"

namespace {

// The keystream as the generator gives it: state := state * 134775813 + 1,
// each draw the top byte of the new state.
std::vector<uint8_t> Keystream() {
  uint32_t state = static_cast<uint32_t>(TARVO_SCRAMBLE_SEED);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 17; ++i) {
    // The product relies on unsigned arithmetic wrapping modulo 2^32. Each call starts again from
    // the seed, so the same 17 bytes serve to scramble and to unscramble.
    state = state * 134775813u + 1u;
    stream.push_back(static_cast<uint8_t>(state >> 24));
  }
  return stream;
}

// Builds a stored text without ScramblePassword, so that decoding is tested on its own. The block
// is a length byte, the password and the filler; the password must fit in 16 characters, or the
// copy would run past the block.
std::string Scrambled(const std::string& password, uint8_t filler) {
  std::vector<uint8_t> block(17, filler);
  block[0] = static_cast<uint8_t>(password.size());
  std::copy(password.begin(), password.end(), block.begin() + 1);
  std::vector<uint8_t> stream = Keystream();
  for (int i = 0; i < 17; ++i) block[i] ^= stream[i];
  return EncodeSixBit(block.data(), 17);
}

TEST(PasswordScrambleTest, SixBitEncoding) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Bits are taken from the low end of each byte and added to '0'. 0x61 gives its low six bits,
  // 33, as 'Q'; its top two bits and the low four of 0x62 give 9, as '9'.
  EXPECT_EQ(EncodeSixBit(abc, 3), "Q9fH");
  EXPECT_EQ(EncodeSixBit(abc, 2), "Q96");
  EXPECT_EQ(EncodeSixBit(abc, 0), "");
  const uint8_t zeros[17] = {};
  EXPECT_EQ(EncodeSixBit(zeros, 17), std::string(23, '0'));
  const uint8_t ones[4] = {255, 255, 255, 255};
  EXPECT_EQ(EncodeSixBit(ones, 4), "ooooo3");

  EXPECT_EQ(DecodeSixBit("Q9fH", 3), "abc");
  EXPECT_EQ(DecodeSixBit("Q96", 2), "ab");
  // Characters after the ones used, and codes outside '0'..'o', wrap or vanish.
  EXPECT_EQ(DecodeSixBit("Q96o", 2), "ab");
  // These bytes lie 64 above the characters of Q9fH, so their low six bits are the same.
  EXPECT_EQ(DecodeSixBit(std::string("\x91\x79\xA6\x88", 4), 3), "abc");
  EXPECT_EQ(DecodeSixBit("", 3), std::string(3, '\0'));
}

TEST(PasswordScrambleTest, StoredTextsDecodeWithThePaddingAndCut) {
  const std::vector<uint8_t> stream = Keystream();
  // A text of '0' characters decodes to zero bytes, and XOR with the keystream then leaves the
  // keystream itself: its first byte becomes the length, cut to 16, and the following bytes the
  // password.
  const std::string expectedFromZeros(reinterpret_cast<const char*>(stream.data()) + 1,
                                      std::min<uint8_t>(stream[0], 16));
  const std::string full = Scrambled("hunter2", 0x5A);
  const struct {
    std::string stored;
    std::string password;
  } cases[] = {
      {full, "hunter2"},
      {full + "trailing characters", "hunter2"},
      {Scrambled("", 0x00), ""},
      {Scrambled(std::string(16, 'x'), 0x00), std::string(16, 'x')},
      {std::string(23, '0'), expectedFromZeros},
      {"", expectedFromZeros},
      {full.substr(0, 20), UnscramblePassword(full.substr(0, 20) + "000")},
  };
  for (const auto& c : cases) EXPECT_EQ(UnscramblePassword(c.stored), c.password) << c.stored;

  // A length byte above 16 counts as 16.
  std::vector<uint8_t> block(17, 'z');
  block[0] = 200;
  for (int i = 0; i < 17; ++i) block[i] ^= stream[i];
  EXPECT_EQ(UnscramblePassword(EncodeSixBit(block.data(), 17)), std::string(16, 'z'));
}

TEST(PasswordScrambleTest, ScrambleKeepsThePasswordAndFillsTheRest) {
  for (const std::string& password : {std::string(), std::string("abc"), std::string(16, 'p'), std::string(20, 'q')}) {
    std::string stored = ScramblePassword(password);
    ASSERT_EQ(stored.size(), 23u);
    EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](char c) { return c >= '0' && c <= 'o'; }));
    // The 23 characters carry 138 bits, two more than the 17 bytes need. Undoing the XOR exposes
    // the length byte and the password; the bytes after them are left unchecked, so their filling
    // is free to vary.
    std::string block = DecodeSixBit(stored, 17);
    std::vector<uint8_t> stream = Keystream();
    for (int i = 0; i < 17; ++i) block[i] = static_cast<char>(block[i] ^ stream[i]);
    // The 20-character password is cut to its first 16.
    std::size_t length = std::min<std::size_t>(password.size(), 16);
    EXPECT_EQ(static_cast<uint8_t>(block[0]), length);
    EXPECT_EQ(block.substr(1, length), password.substr(0, length));
  }
}

}  // namespace
