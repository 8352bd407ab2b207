#include "conduit/RateReply.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>


uint8_t RefreshStatus = RefreshNone;
std::string RefreshMessage;

namespace {

// The reply body is read with this many spaces behind it, so that the
// value text after a key and every run of digits end inside the copy.
constexpr std::size_t PaddingLength = 32;
constexpr std::size_t ValueTextLimit = 16;
constexpr uint64_t DateNumberLimit = 2147483647;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* MessageFor(uint8_t status) {
  switch (status) {
    case RefreshInvalidHost: return "TarvoPalm Conduit: Failed to connect - Invalid host";
    case RefreshHttpError: return "TarvoPalm Conduit: Failed to connect - HTTP error";
    case RefreshConnectionFailed: return "TarvoPalm Conduit: Failed to connect - Connection failed";
    case RefreshNoRates: return "TarvoPalm Conduit: Failed to download - No rates received";
    default: return nullptr;
  }
}

// Currency position by three capital letters, for finding every key
// "XXX=" in one pass over the body.
class TCodeIndex {
public:
  TCodeIndex() {
    for (int16_t& position : m_positions) position = -1;
    for (int i = 0; i < CurrencyCount; ++i) m_positions[Slot(CurrencyCodes[i])] = static_cast<int16_t>(i);
  }
  // The currency whose code the three characters at code spell, or -1.
  int Find(const char* code) const {
    for (int i = 0; i < 3; ++i)
      if (code[i] < 'A' || code[i] > 'Z') return -1;
    return m_positions[Slot(code)];
  }

private:
  static int Slot(const char* code) { return ((code[0] - 'A') * 26 + (code[1] - 'A')) * 26 + (code[2] - 'A'); }
  int16_t m_positions[26 * 26 * 26];
};

const TCodeIndex& CodeIndex() {
  static const TCodeIndex index;
  return index;
}

enum class TDateRead { Complete, UseClock, TooLarge };

// Day, month, year, hour and minute after "DATE=", each the run of digits
// after whatever is not a digit; the first four must each be followed by
// "_". Each number is kept modulo 65,536.
TDateRead ReadReplyDate(std::string_view padded, TStampFields& fields) {
  std::size_t at = padded.find("DATE=");
  if (at == std::string_view::npos) return TDateRead::UseClock;
  at += 5;
  unsigned numbers[5];
  for (int i = 0; i < 5; ++i) {
    while (at < padded.size() && !IsDigit(padded[at])) ++at;
    if (at == padded.size()) return TDateRead::UseClock;
    uint64_t value = 0;
    bool tooLarge = false;
    for (; at < padded.size() && IsDigit(padded[at]); ++at) {
      if (tooLarge) continue;
      value = value * 10 + static_cast<unsigned>(padded[at] - '0');
      tooLarge = value > DateNumberLimit;
    }
    if (i < 4 && (at == padded.size() || padded[at] != '_')) return TDateRead::UseClock;
    if (tooLarge) return TDateRead::TooLarge;
    numbers[i] = static_cast<unsigned>(value & 0xFFFF);
  }
  fields = TStampFields{numbers[2], numbers[1], numbers[0], numbers[3], numbers[4], 0};
  return TDateRead::Complete;
}

// Where the value text of each currency's key begins in the padded body,
// or npos; only selected currencies are looked for.
void FindValueTexts(std::string_view padded, std::size_t (&valueAt)[CurrencyCount]) {
  int wanted = 0;
  bool selected[CurrencyCount];
  for (int i = 0; i < CurrencyCount; ++i) {
    valueAt[i] = std::string_view::npos;
    selected[i] = EntrySelected(RateEntry(RateTable, i));
    wanted += selected[i];
  }
  // The first occurrence of "XXX=" is the first "=" with XXX right before it.
  const char* begin = padded.data();
  const char* end = begin + padded.size();
  const char* p = padded.size() > 3 ? begin + 3 : end;
  while (wanted > 0 && p < end) {
    const char* equals = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
    if (!equals) break;
    int position = CodeIndex().Find(equals - 3);
    if (position >= 0 && selected[position] && valueAt[position] == std::string_view::npos) {
      valueAt[position] = static_cast<std::size_t>(equals + 1 - begin);
      --wanted;
    }
    p = equals + 1;
  }
}

}  // namespace

double ConvertRateText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // The number is rebuilt as digits[.digits][e[-]digits] for a locale-free
  // conversion that rounds correctly.
  std::string number;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) number.push_back(text[i]);
  if (i < text.size() && text[i] == '.') {
    std::size_t fraction = i + 1;
    while (fraction < text.size() && IsDigit(text[fraction])) ++fraction;
    const std::size_t fractionDigits = fraction - i - 1;
    if (digits + fractionDigits > 0) {
      if (digits == 0) number.push_back('0');
      if (fractionDigits > 0) number.append(text.substr(i, fraction - i));
      digits += fractionDigits;
      i = fraction;
    }
  }
  if (digits == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    std::size_t exponentDigits = exponent;
    while (exponentDigits < text.size() && IsDigit(text[exponentDigits])) ++exponentDigits;
    if (exponentDigits > exponent) {
      number.push_back('e');
      if (text[i + 1] == '-') number.push_back('-');
      number.append(text.substr(exponent, exponentDigits - exponent));
    }
  }

  double value = 0.0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  // Out of range: too large is not finite, too small is 0; both count as 0.
  if (result.ec != std::errc() || !std::isfinite(value) || value == 0.0) return 0.0;
  return negative ? -value : value;
}

// The clock is read past January 2038.
static_assert(sizeof(std::time_t) >= 8, "the local clock needs a 64-bit time_t");

TStampFields LocalClockNow() {
  std::time_t now = std::time(nullptr);
  const std::tm* clock = std::localtime(&now);
  // A clock that the C library cannot turn into a local date: the first
  // date a packed stamp can hold, 1 January 1980.
  if (!clock) return TStampFields{1980, 1, 1, 0, 0, 0};
  const std::tm local = *clock;
  return TStampFields{static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday),        static_cast<unsigned>(local.tm_hour),
                      static_cast<unsigned>(local.tm_min),         static_cast<unsigned>(local.tm_sec)};
}

TReplyParse ParseRateReply(std::string_view body, const TStampFields& localNow) {
  std::string padded;
  padded.reserve(body.size() + PaddingLength);
  padded.append(body).append(PaddingLength, ' ');

  TStampFields date = localNow;
  if (ReadReplyDate(padded, date) == TDateRead::TooLarge) return TReplyParse::DateNumberTooLarge;
  const uint32_t stamp = PackStamp(date);

  std::size_t valueAt[CurrencyCount];
  FindValueTexts(padded, valueAt);
  for (int i = 0; i < CurrencyCount; ++i) {
    if (valueAt[i] == std::string_view::npos) continue;
    std::string_view value = std::string_view(padded).substr(valueAt[i], ValueTextLimit);
    value = value.substr(0, value.find(';'));
    const double rate = ConvertRateText(value);
    uint8_t* entry = RateEntry(RateTable, i);
    RateToHandheld(rate, entry + EntryRateOffset);
    WriteStamp(entry + EntryStampOffset, rate > 0 ? stamp : 0);
  }

  WriteFlags(ControlRecord, static_cast<uint16_t>((ReadFlags(ControlRecord) & RefreshKeptBit) + ResultRatesStored));
  WriteStamp(ControlRecord + UpdateStampOffset, stamp);
  return TReplyParse::Parsed;
}

bool SetRefreshStatus(uint8_t status, std::string_view body) {
  RefreshStatus = status;
  if (status != RefreshNone) {
    if (const char* message = MessageFor(status)) RefreshMessage = message;
    return true;
  }
  return ParseRateReply(body, LocalClockNow()) == TReplyParse::Parsed;
}
