#include "service/RateBook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "conduit/Currencies.h"
#include "service/sources/Calendar.h"
#include "service/sources/Successions.h"

namespace RateService {
namespace {

constexpr std::size_t MaxValueLength = 16;

// A run of one to count digits at text[position], moved past.
bool ReadNumber(const std::string& text, std::size_t& position, std::size_t count, unsigned& value) {
  std::size_t start = position;
  value = 0;
  while (position < text.size() && position - start < count && text[position] >= '0' && text[position] <= '9')
    value = value * 10 + static_cast<unsigned>(text[position++] - '0');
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
  // Every day in the store passed validation: a real date.
  const TCivilDate date = CivilDate(DayNumber(day).value_or(0));
  std::string body = "DATE=" + std::to_string(date.Day) + "_" + std::to_string(date.Month) + "_" +
                     std::to_string(date.Year) + "_14_15\r\n";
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

std::optional<std::string> ReadRequestDate(const std::string& text) {
  std::size_t position = 0;
  unsigned day = 0, month = 0, year = 0;
  auto separator = [&] { return position < text.size() && text[position++] == '_'; };
  if (!ReadNumber(text, position, 2, day) || !separator() || !ReadNumber(text, position, 2, month) ||
      !separator() || !ReadNumber(text, position, 4, year) || !separator() || position != text.size())
    return std::nullopt;
  const std::optional<std::int64_t> number = DayNumber(TCivilDate{year, month, day});
  if (year < 1900 || !number) return std::nullopt;
  return DateOfDayNumber(*number);
}

TResult<std::shared_ptr<const std::string>> TRateBook::MakeBody(const std::string& day) {
  const std::vector<TStoredDay> stored = TARVO_TRY_VALUE(m_store.Day(day));
  return std::make_shared<const std::string>(ReplyBody(day, MergeDay(day, stored, m_sourceOrder)));
}

TResult<TDayBody> TRateBook::Body(const std::string& date) {
  unsigned long generation;
  std::shared_ptr<const std::vector<std::string>> days;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    generation = m_generation;
    days = m_days;
  }
  if (!days) {
    days = std::make_shared<const std::vector<std::string>>(TARVO_TRY_VALUE(m_store.Days()));
    std::lock_guard<std::mutex> guard(m_lock);
    if (generation == m_generation) m_days = days;  // else an import came in meanwhile: read them again next time
  }
  if (days->empty()) return TDayBody{nullptr, true};
  // Days are YYYY-MM-DD, so their text sorts as their dates do.
  const auto after = date.empty() ? days->end() : std::upper_bound(days->begin(), days->end(), date);
  if (after == days->begin()) return TDayBody{};
  const std::string& day = *(after - 1);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (generation == m_generation)
      if (std::shared_ptr<const std::string> kept = m_replies.Find(day)) return TDayBody{std::move(kept)};
  }
  std::shared_ptr<const std::string> body = TARVO_TRY_VALUE(MakeBody(day));
  std::lock_guard<std::mutex> guard(m_lock);
  if (generation == m_generation) m_replies.Keep(day, body);
  return TDayBody{std::move(body)};
}

void TRateBook::Invalidate() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_generation;
  m_days.reset();
  m_replies.Clear();
}

}  // namespace RateService
