// The password's stored form: a 17-byte block (length, characters, random
// filler) XORed with a keystream from a fixed seed, as 23 characters of the
// program's own 6-bit text encoding.
#ifndef TARVOPALM_PASSWORDSCRAMBLE_H
#define TARVOPALM_PASSWORDSCRAMBLE_H

#include <cstdint>
#include <string>

std::string ScramblePassword(const std::string& password);
std::string UnscramblePassword(const std::string& stored);
std::string EncodeSixBit(const uint8_t* bytes, uint16_t count);
std::string DecodeSixBit(const std::string& text, uint16_t count);

#endif
