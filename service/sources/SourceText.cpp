/*
 * Small helpers for text that comes from a source: strict number reading, the test for currency
 * codes, and quoting for messages.
 */
#include "service/sources/SourceText.h"

#include <charconv>

namespace RateService {

// The whole text must be used up: "1.5x" and " 1.5" give nullopt. from_chars also takes "inf" and
// "nan", so a result need not be finite.
std::optional<double> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') {  // from_chars takes "-" but not "+"
    ++first;
    if (first == last || *first == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string QuotedForError(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < 24; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (text.size() > 24) out += "...";
  return out + "'";
}

bool IsCurrencyCode(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

std::string NotACodeNote(std::string_view key) { return "key " + QuotedForError(key) + " skipped: not a currency code"; }

}  // namespace RateService
