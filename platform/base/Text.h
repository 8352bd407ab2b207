// Small text helpers over ASCII: letter case, blanks, hex digits. Letters
// outside ASCII are left as they are, whatever the locale.
#ifndef TARVOPALM_TEXT_H
#define TARVOPALM_TEXT_H

#include <string>
#include <string_view>

namespace Text {

constexpr char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// Equal but for the case of ASCII letters.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Without the spaces and tabs at either end, and a carriage return at the
// end (a line of a file or a header written with CRLF).
constexpr std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Without blanks, tabs, carriage returns and line feeds at either end: a
// value read from a file or a line, whatever its line ends.
constexpr std::string_view TrimWhitespace(std::string_view text) noexcept {
  constexpr std::string_view Whitespace = " \t\r\n";
  while (!text.empty() && Whitespace.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && Whitespace.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

constexpr bool StartsWith(std::string_view text, std::string_view prefix) noexcept {
  return text.substr(0, prefix.size()) == prefix;
}

// Starts with prefix but for the case of ASCII letters.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The value of a hex digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsLowerHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The lower-case hex digit of value's low 4 bits.
constexpr char LowerHexDigit(unsigned value) noexcept { return "0123456789abcdef"[value & 15]; }

}  // namespace Text

#endif
