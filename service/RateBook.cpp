#include "service/RateBook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>

#include <zlib.h>

#include <boost/asio/post.hpp>

#include "conduit/Currencies.h"
#include "service/sources/Calendar.h"
#include "service/sources/Parities.h"
#include "service/sources/RateSources.h"
#include "service/sources/Successions.h"

namespace RateService {
namespace {

constexpr std::size_t MaxValueLength = 16;
// How far before a source's value the primary's rate of its base is looked for.
constexpr std::int64_t RebaseReachDays = 14;

// A run of one to count digits at text[position], moved past.
bool ReadNumber(const std::string& text, std::size_t& position, std::size_t count, unsigned& value) {
  std::size_t start = position;
  value = 0;
  while (position < text.size() && position - start < count && text[position] >= '0' && text[position] <= '9')
    value = value * 10 + static_cast<unsigned>(text[position++] - '0');
  return position > start && (position == text.size() || text[position] < '0' || text[position] > '9');
}

// What every body holds over and over, as the preset dictionary of their
// packing: the time of day, each code with its "=" and a value's first
// characters, the line ends.
const std::string& BodyDictionary() {
  static const std::string dictionary = [] {
    std::string text = "DATE=_14_15\r\n";
    for (const char* code : CurrencyCodes) text += std::string(code) + "=0.;\r\n";
    return text;
  }();
  return dictionary;
}

// A stream of zlib's for each thread, made once, ended with the thread.
struct TDeflater {
  z_stream Stream{};
  bool Ready = deflateInit2(&Stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  ~TDeflater() { deflateEnd(&Stream); }
};
struct TInflater {
  z_stream Stream{};
  bool Ready = inflateInit2(&Stream, -15) == Z_OK;
  ~TInflater() { inflateEnd(&Stream); }
};

// A body as the cache keeps it: its length (4 bytes, little-endian), then
// its raw deflate; empty when it cannot be made.
std::string Packed(const std::string& body) {
  thread_local TDeflater deflater;
  z_stream& stream = deflater.Stream;
  if (!deflater.Ready || body.size() > 0xFFFFFFFFu || deflateReset(&stream) != Z_OK ||
      deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(BodyDictionary().data()),
                           (uInt)BodyDictionary().size()) != Z_OK)
    return {};
  std::string packed(4 + deflateBound(&stream, (uLong)body.size()), '\0');
  for (int i = 0; i < 4; ++i) packed[i] = (char)(body.size() >> (8 * i) & 0xFF);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = (uInt)body.size();
  stream.next_out = reinterpret_cast<Bytef*>(&packed[4]);
  stream.avail_out = (uInt)(packed.size() - 4);
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return {};
  packed.resize(packed.size() - stream.avail_out);
  packed.shrink_to_fit();
  return packed;
}

// The body of what Packed made; null when it is not one.
std::shared_ptr<const std::string> Unpacked(const std::string& packed) {
  thread_local TInflater inflater;
  z_stream& stream = inflater.Stream;
  if (!inflater.Ready || packed.size() < 4 || inflateReset(&stream) != Z_OK ||
      inflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(BodyDictionary().data()),
                           (uInt)BodyDictionary().size()) != Z_OK)
    return nullptr;
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i) size |= (std::size_t)(unsigned char)packed[i] << (8 * i);
  std::string body(size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + 4));
  stream.avail_in = (uInt)(packed.size() - 4);
  stream.next_out = reinterpret_cast<Bytef*>(body.data());
  stream.avail_out = (uInt)body.size();
  if (inflate(&stream, Z_FINISH) != Z_STREAM_END || stream.avail_out != 0) return nullptr;
  return std::make_shared<const std::string>(std::move(body));
}

}  // namespace

std::optional<TMergedDay> MergeDay(const std::string& date, const std::vector<TStoredDay>& stored,
                                   const std::vector<std::string>& sourceOrder) {
  std::string asked = date;
  if (asked.empty())
    for (const TStoredDay& day : stored) asked = std::max(asked, day.Date);
  // Each source's days on or before the date asked, newest first.
  std::map<std::string, std::vector<const TStoredDay*>> bySource;
  for (const TStoredDay& day : stored)
    if (day.Date <= asked) bySource[day.Source].push_back(&day);
  for (auto& [source, days] : bySource)
    std::sort(days.begin(), days.end(), [](const TStoredDay* a, const TStoredDay* b) { return a->Date > b->Date; });
  const auto latestOf = [&](const std::string& source) -> const TStoredDay* {
    const auto days = bySource.find(source);
    return days == bySource.end() || days->second.empty() ? nullptr : days->second.front();
  };

  const std::string primary = sourceOrder.empty() ? std::string() : sourceOrder.front();
  const TStoredDay* answer = latestOf(primary);
  for (std::size_t rank = 1; !answer && rank < sourceOrder.size(); ++rank) {
    const TStoredDay* candidate = latestOf(sourceOrder[rank]);
    if (candidate && (!answer || candidate->Date > answer->Date)) answer = candidate;
  }
  if (!answer) return std::nullopt;
  TMergedDay merged;
  merged.Day = answer->Date;
  const std::int64_t answerDay = DayNumber(merged.Day).value_or(0);

  // Units of base per euro on a day: the primary's rate on it or the latest
  // day before it that has one (when none before it is held, the first one
  // after it).
  const auto primaryPerEuro = [&](const std::string& base, const std::string& day) -> std::optional<double> {
    if (base == "EUR") return 1.0;
    std::optional<double> after;
    for (const TStoredDay* held : bySource[primary]) {
      const auto rate = held->Rates.find(base);
      if (rate == held->Rates.end() || !(rate->second > 0) || !std::isfinite(rate->second)) continue;
      if (held->Date <= day) return rate->second;
      after = rate->second;
    }
    return after;
  };
  const auto add = [&](const std::string& code, double perEuro, const std::string& origin) {
    if (!(perEuro > 0) || !std::isfinite(perEuro) || merged.Rates.count(code)) return;
    merged.Rates.emplace(code, perEuro);
    merged.Origins.emplace(code, origin);
  };
  // The rates of one stored day rebased to the euro, for what is missing.
  const auto addDay = [&](const TStoredDay& day) {
    std::optional<double> perEuro = primaryPerEuro(day.Base, day.Date);
    if (!perEuro) {
      const auto euro = day.Rates.find("EUR");
      if (euro == day.Rates.end() || !(euro->second > 0)) return;  // no way to the euro
      perEuro = 1.0 / euro->second;
    }
    const std::string origin = day.Source + " " + day.Date;
    add(day.Base, *perEuro, origin);
    for (const auto& [currency, value] : day.Rates)
      if (currency != "EUR") add(currency, value * *perEuro, origin);
  };

  addDay(*answer);
  add("EUR", 1.0, answer->Source + " " + answer->Date);
  for (const std::string& source : sourceOrder) {
    if (source == answer->Source) continue;
    const TRateSource* row = SourceNamed(source);
    const std::int64_t rhythm = row ? row->RhythmDays : 0;
    for (const TStoredDay* day : bySource[source]) {
      const std::int64_t held = DayNumber(day->Date).value_or(0);
      if (held >= answerDay - rhythm && held <= answerDay + rhythm) addDay(*day);
    }
  }

  for (const TParity& parity : Parities()) {
    if (ParityOn(parity.Code, merged.Day) != &parity) continue;
    const auto origin = merged.Origins.find(parity.Code);
    if (origin != merged.Origins.end() && origin->second.rfind(answer->Source + " ", 0) == 0) continue;
    const auto anchor = merged.Rates.find(parity.Anchor);
    if (anchor == merged.Rates.end()) continue;
    merged.Rates[parity.Code] = anchor->second * parity.UnitsPerAnchor;
    merged.Origins[parity.Code] = "parity to " + parity.Anchor;
  }

  const TEuroRates sourced = merged.Rates;
  AddReplacedCurrencies(merged.Day, "EUR", merged.Rates);
  for (const auto& [code, value] : merged.Rates) {
    const auto before = sourced.find(code);
    if (before == sourced.end() || before->second != value) merged.Origins[code] = "succession";
  }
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

// The answer for a date depends on it only through the latest day held on
// or before it: the one its body is made and kept for.
TResult<std::shared_ptr<const std::string>> TRateBook::MakeBody(const std::string& day) {
  const std::optional<TMergedDay> merged = TARVO_TRY_VALUE(Merge(day));
  if (!merged) return Failure("cannot read the store: the day " + day + " is no longer held");
  return std::make_shared<const std::string>(ReplyBody(merged->Day, merged->Rates));
}

TResult<std::shared_ptr<const std::vector<std::string>>> TRateBook::Days(unsigned long& generation) {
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
  return days;
}

TResult<TDayBody> TRateBook::Body(const std::string& date) {
  unsigned long generation;
  const std::shared_ptr<const std::vector<std::string>> days = TARVO_TRY_VALUE(Days(generation));
  if (days->empty()) return TDayBody{nullptr, true};
  // Days are YYYY-MM-DD, so their text sorts as their dates do.
  const auto after = date.empty() ? days->end() : std::upper_bound(days->begin(), days->end(), date);
  if (after == days->begin()) return TDayBody{};
  const std::string& day = *(after - 1);
  // The latest day answers nearly every request: kept as it is sent.
  const bool latest = after == days->end();
  if (latest) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_latest.Body && m_latest.Generation == generation) return TDayBody{m_latest.Body};
  }
  // The others are kept packed, a third of their size or so, and unpacked
  // outside the shard's lock.
  TReplyShard& shard = ShardOf(day);
  std::shared_ptr<const std::string> packed;
  {
    std::lock_guard<std::mutex> guard(shard.Lock);
    if (generation == shard.Generation) packed = shard.Bodies.Find(day);
  }
  if (packed)
    if (std::shared_ptr<const std::string> body = Unpacked(*packed)) return TDayBody{std::move(body)};
  std::shared_ptr<const std::string> body = TARVO_TRY_VALUE(MakeBody(day));
  if (latest) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (generation == m_generation) m_latest = TLatest{generation, body};
    return TDayBody{std::move(body)};
  }
  std::string made = Packed(*body);
  std::lock_guard<std::mutex> guard(shard.Lock);
  if (generation == shard.Generation && !made.empty())
    shard.Bodies.Keep(day, std::make_shared<const std::string>(std::move(made)));
  return TDayBody{std::move(body)};
}

TRateBook::TReplyShard& TRateBook::ShardOf(const std::string& day) {
  return *m_shards[std::hash<std::string>{}(day) % ReplyShards];
}

TResult<std::optional<TMergedDay>> TRateBook::Merge(const std::string& date) {
  std::string asked = date;
  if (asked.empty()) {
    const std::optional<std::string> latest = TARVO_TRY_VALUE(m_store.DayOnOrBefore(""));
    if (!latest) return std::optional<TMergedDay>();
    asked = *latest;
  }
  std::optional<std::string> center;
  if (!m_sourceOrder.empty()) center = TARVO_TRY_VALUE(m_store.SourceDayOnOrBefore(m_sourceOrder.front(), asked));
  if (!center) center = TARVO_TRY_VALUE(m_store.DayOnOrBefore(asked));
  if (!center) return std::optional<TMergedDay>();
  // The days within the longest rhythm of a source around the answer's day,
  // and before them room for the primary's rate of a source's base.
  std::int64_t rhythm = 0;
  for (const std::string& name : m_sourceOrder)
    if (const TRateSource* source = SourceNamed(name)) rhythm = std::max<std::int64_t>(rhythm, source->RhythmDays);
  const std::int64_t day = DayNumber(*center).value_or(0);
  const std::string from = DateOfDayNumber(day - rhythm - RebaseReachDays);
  const std::string to = std::min(asked, DateOfDayNumber(day + rhythm));
  const std::vector<TStoredDay> stored = TARVO_TRY_VALUE(m_store.DaysBetween(from, to));
  return MergeDay(asked, stored, m_sourceOrder);
}

void TRateBook::Invalidate() {
  unsigned long generation;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    generation = ++m_generation;
    m_days.reset();
    m_latest = {};
  }
  // A request that read the days before this may still find its own
  // generation's body in a shard not yet cleared: the answer it was making.
  for (const auto& shard : m_shards) {
    std::lock_guard<std::mutex> guard(shard->Lock);
    shard->Generation = std::max(shard->Generation, generation);
    shard->Bodies.Clear();
  }
  if (m_ahead) boost::asio::post(*m_ahead, [this, generation] { MakeDaysAhead(generation); });
}

TRateBook::~TRateBook() {
  m_stopping = true;
  if (m_ahead) m_ahead->join();
}

void TRateBook::MakeAhead() {
  if (m_ahead) return;
  m_ahead = std::make_unique<boost::asio::thread_pool>(1);
  unsigned long generation;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    generation = m_generation;
  }
  boost::asio::post(*m_ahead, [this, generation] { MakeDaysAhead(generation); });
}

void TRateBook::WaitForAhead() {
  if (!m_ahead) return;
  std::promise<void> done;
  boost::asio::post(*m_ahead, [&done] { done.set_value(); });
  done.get_future().wait();
}

void TRateBook::MakeDaysAhead(unsigned long generation) {
  unsigned long current;
  const TResult<std::shared_ptr<const std::vector<std::string>>> days = Days(current);
  if (!days || current != generation) return;  // the store cannot be read now, or it changed meanwhile
  // The latest day is made when first asked for, and kept apart.
  const std::vector<std::string>& held = *days.Value();
  for (std::size_t before = held.size() - std::min<std::size_t>(held.size(), 1); before > 0 && !m_stopping; --before) {
    const std::string* day = &held[before - 1];
    TReplyShard& shard = ShardOf(*day);
    {
      std::lock_guard<std::mutex> guard(shard.Lock);
      if (shard.Generation != generation) return;
      if (shard.Bodies.Find(*day)) continue;
    }
    TResult<std::shared_ptr<const std::string>> body = MakeBody(*day);
    if (!body) return;
    std::string made = Packed(*body.Value());
    if (made.empty()) return;
    std::lock_guard<std::mutex> guard(shard.Lock);
    if (shard.Generation != generation) return;
    // The cache full: the days still ahead are older than those it holds.
    if (!shard.Bodies.KeepIfRoom(*day, std::make_shared<const std::string>(std::move(made)))) return;
  }
}

}  // namespace RateService
