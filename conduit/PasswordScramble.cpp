// Placeholder until the scramble is built.
#include "conduit/PasswordScramble.h"

std::string ScramblePassword(const std::string&) { return std::string(23, '0'); }
std::string UnscramblePassword(const std::string&) { return std::string(); }
std::string EncodeSixBit(const uint8_t*, uint16_t) { return std::string(); }
std::string DecodeSixBit(const std::string&, uint16_t) { return std::string(); }
