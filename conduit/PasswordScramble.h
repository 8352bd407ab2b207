// The password's stored form: a 17-byte block (length, characters, random
// filler) XORed with a keystream from a fixed seed, as 23 characters of the
// program's own 6-bit text encoding.
#ifndef TARVOPALM_PASSWORDSCRAMBLE_H
#define TARVOPALM_PASSWORDSCRAMBLE_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t PasswordMaxLength = 16;
constexpr std::size_t PasswordBlockSize = 17;
constexpr std::size_t StoredPasswordLength = 23;

std::string ScramblePassword(const std::string& password);
std::string UnscramblePassword(const std::string& stored);

// count bytes as ceil(8 * count / 6) characters '0' to 'o', each group of
// three bytes read little-endian and written least significant digit first.
std::string EncodeSixBit(const uint8_t* bytes, uint16_t count);
// The count bytes that the first ceil(8 * count / 6) characters of text
// give; characters missing from a short text count as '0', and every code
// wraps modulo 64.
std::string DecodeSixBit(const std::string& text, uint16_t count);

#endif
