#include "service/RateBook.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "conduit/Currencies.h"

namespace RateService {
namespace {

constexpr std::size_t MaxValueLength = 16;
constexpr std::size_t MaxCachedBodies = 512;

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : Days[month - 1];
}

// A run of one to count digits at text[position], moved past.
bool ReadNumber(const std::string& text, std::size_t& position, std::size_t count, int& value) {
  std::size_t start = position;
  value = 0;
  while (position < text.size() && position - start < count && text[position] >= '0' && text[position] <= '9')
    value = value * 10 + (text[position++] - '0');
  return position > start && (position == text.size() || text[position] < '0' || text[position] > '9');
}

}  // namespace

TEuroRates MergeDay(const std::string& day, const std::vector<TStoredDay>& stored,
                    const std::vector<std::string>& sourceOrder) {
  TEuroRates merged;
  for (const std::string& source : sourceOrder) {
    for (const TStoredDay& entry : stored) {
      if (entry.Source != source) continue;
      double perEuro = 1.0;  // units of the source's base per euro
      if (entry.Base != "EUR") {
        auto euro = entry.Rates.find("EUR");
        if (euro == entry.Rates.end() || !(euro->second > 0)) continue;  // no way to the euro
        perEuro = 1.0 / euro->second;
        merged.emplace(entry.Base, perEuro);
      }
      for (const auto& [currency, value] : entry.Rates)
        if (currency != "EUR" && value > 0 && std::isfinite(value)) merged.emplace(currency, value * perEuro);
    }
  }
  merged["EUR"] = 1.0;
  AddReplacedCurrencies(day, "EUR", merged);
  return merged;
}

std::string FormatRate(double value) {
  char text[64];
  for (int digits = 15; digits >= 10; --digits) {
    int length = std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (length > 0 && (std::size_t)length <= MaxValueLength) return text;
  }
  std::snprintf(text, sizeof text, "%.9e", value);  // not reached for doubles in range
  return text;
}

std::string ReplyBody(const std::string& day, const TEuroRates& rates) {
  const int year = std::atoi(day.substr(0, 4).c_str()), month = std::atoi(day.substr(5, 2).c_str()),
            dayOfMonth = std::atoi(day.substr(8, 2).c_str());
  std::string body = "DATE=" + std::to_string(dayOfMonth) + "_" + std::to_string(month) + "_" +
                     std::to_string(year) + "_14_15\r\n";
  for (const char* code : CurrencyCodes) {
    auto rate = rates.find(code);
    if (rate == rates.end() || !(rate->second > 0) || !std::isfinite(rate->second)) continue;
    body += code;
    body += '=';
    body += FormatRate(rate->second);
    body += ";\r\n";
  }
  return body;
}

bool ReadRequestDate(const std::string& text, std::string& isoDate) {
  std::size_t position = 0;
  int day = 0, month = 0, year = 0;
  auto separator = [&] { return position < text.size() && text[position++] == '_'; };
  if (!ReadNumber(text, position, 2, day) || !separator() || !ReadNumber(text, position, 2, month) ||
      !separator() || !ReadNumber(text, position, 4, year) || !separator() || position != text.size())
    return false;
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  char iso[32];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
  isoDate = iso;
  return true;
}

std::shared_ptr<const std::string> TRateBook::Body(const std::string& date) {
  unsigned long generation;
  {
    std::lock_guard<std::mutex> guard(Lock);
    auto cached = Bodies.find(date);
    if (cached != Bodies.end()) return cached->second;
    generation = Generation;
  }
  std::shared_ptr<const std::string> body;
  if (std::optional<std::string> day = Store.DayOnOrBefore(date))
    body = std::make_shared<const std::string>(ReplyBody(*day, MergeDay(*day, Store.Day(*day), SourceOrder)));
  std::lock_guard<std::mutex> guard(Lock);
  if (generation != Generation) return body;  // an import came in meanwhile: do not keep it
  if (Bodies.size() >= MaxCachedBodies) Bodies.clear();
  Bodies[date] = body;
  return body;
}

void TRateBook::Invalidate() {
  std::lock_guard<std::mutex> guard(Lock);
  ++Generation;
  Bodies.clear();
}

}  // namespace RateService
