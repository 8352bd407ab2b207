#include "service/RateBook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <functional>
#include <mutex>

#include <zlib.h>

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

// zlib's stream that unpacks bodies, set up once and used again: a few
// are kept for the threads that unpack at once.
struct TInflater {
  TInflater() { Ready = inflateInit2(&Stream, -15) == Z_OK; }
  ~TInflater() {
    if (Ready) inflateEnd(&Stream);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  z_stream Stream{};
  bool Ready = false;
};
struct TInflaters {
  Threads::TMutex Lock;
  std::vector<std::unique_ptr<TInflater>> Idle;
};
TInflaters& Inflaters() {
  static TInflaters inflaters;
  return inflaters;
}

// A body as the cache keeps it: its length (4 bytes, little-endian), then
// its raw deflate; empty when it cannot be made. Deflated with zlib's fixed
// codes: unpacking a body of a few kilobytes then builds no code tables,
// which took most of a dated answer's time, for a body a few percent
// larger.
std::string Packed(const std::string& body) {
  z_stream stream{};
  if (body.size() > 0xFFFFFFFFu || deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_FIXED) != Z_OK)
    return {};
  std::string packed;
  if (deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(BodyDictionary().data()),
                           (uInt)BodyDictionary().size()) == Z_OK) {
    packed.assign(4 + deflateBound(&stream, (uLong)body.size()), '\0');
    for (int i = 0; i < 4; ++i) packed[i] = (char)(body.size() >> (8 * i) & 0xFF);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = (uInt)body.size();
    stream.next_out = reinterpret_cast<Bytef*>(&packed[4]);
    stream.avail_out = (uInt)(packed.size() - 4);
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      packed.resize(packed.size() - stream.avail_out);
      packed.shrink_to_fit();
    } else {
      packed.clear();
    }
  }
  deflateEnd(&stream);
  return packed;
}

// The body of what Packed made; null when it is not one.
std::shared_ptr<const std::string> Unpacked(const std::string& packed) {
  std::unique_ptr<TInflater> inflater;
  {
    std::lock_guard<Threads::TMutex> guard(Inflaters().Lock);
    if (!Inflaters().Idle.empty()) {
      inflater = std::move(Inflaters().Idle.back());
      Inflaters().Idle.pop_back();
    }
  }
  if (!inflater) inflater = std::make_unique<TInflater>();
  z_stream& stream = inflater->Stream;
  std::shared_ptr<const std::string> unpacked;
  if (inflater->Ready && packed.size() >= 4 && inflateReset(&stream) == Z_OK &&
      inflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(BodyDictionary().data()),
                           (uInt)BodyDictionary().size()) == Z_OK) {
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) size |= (std::size_t)(unsigned char)packed[i] << (8 * i);
    std::string body(size, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + 4));
    stream.avail_in = (uInt)(packed.size() - 4);
    stream.next_out = reinterpret_cast<Bytef*>(body.data());
    stream.avail_out = (uInt)body.size();
    if (inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_out == 0)
      unpacked = std::make_shared<const std::string>(std::move(body));
  }
  std::lock_guard<Threads::TMutex> guard(Inflaters().Lock);
  Inflaters().Idle.push_back(std::move(inflater));
  return unpacked;
}

}  // namespace

std::optional<TMergedDay> MergeDay(const std::string& date, const std::vector<TStoredDay>& stored,
                                   const std::vector<std::string>& sourceOrder) {
  const std::string primary = sourceOrder.empty() ? std::string() : sourceOrder.front();
  std::string asked = date;
  if (asked.empty()) {
    std::string anyLatest;
    for (const TStoredDay& day : stored) {
      anyLatest = std::max(anyLatest, day.Date);
      if (day.Source == primary) asked = std::max(asked, day.Date);
    }
    if (asked.empty()) asked = anyLatest;
  }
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

  const TStoredDay* answer = latestOf(primary);
  for (std::size_t rank = 1; !answer && rank < sourceOrder.size(); ++rank) {
    const TStoredDay* candidate = latestOf(sourceOrder[rank]);
    if (candidate && (!answer || candidate->Date > answer->Date)) answer = candidate;
  }
  if (!answer) return std::nullopt;
  TMergedDay merged;
  merged.Day = answer->Date;
  const std::int64_t answerDay = DayNumber(merged.Day).value_or(0);

  // Units of base per euro on a day, and the primary's day it comes from:
  // its rate on that day or the latest day before it that has one (when
  // none before it is held, the first one after it).
  struct TEuroRate {
    double UnitsPerEuro;
    std::string Day;
  };
  const auto primaryPerEuro = [&](const std::string& base, const std::string& day) -> std::optional<TEuroRate> {
    std::optional<TEuroRate> after;
    for (const TStoredDay* held : bySource[primary]) {
      const auto rate = held->Rates.find(base);
      if (rate == held->Rates.end() || !(rate->second > 0) || !std::isfinite(rate->second)) continue;
      if (held->Date <= day) return TEuroRate{rate->second, held->Date};
      after = TEuroRate{rate->second, held->Date};
    }
    return after;
  };
  // The euro rate of the day of another source of the same date and base.
  const auto sameDayPerEuro = [&](const std::string& source, const TStoredDay& day) -> std::optional<double> {
    for (const TStoredDay* held : bySource[source]) {
      if (held->Date != day.Date || held->Base != day.Base) continue;
      const auto euro = held->Rates.find("EUR");
      if (euro == held->Rates.end() || !(euro->second > 0) || !std::isfinite(euro->second)) return std::nullopt;
      return 1.0 / euro->second;
    }
    return std::nullopt;
  };
  const auto add = [&](const std::string& code, double perEuro, const std::string& origin) {
    if (!(perEuro > 0) || !std::isfinite(perEuro) || merged.Rates.count(code)) return false;
    merged.Rates.emplace(code, perEuro);
    merged.Origins.emplace(code, origin);
    return true;
  };
  // The rates of one stored day brought to the euro, for what is missing.
  const auto addDay = [&](const TStoredDay& day) {
    if (day.Base == "EUR" && day.Source == primary) {
      for (const auto& [currency, value] : day.Rates)
        if (currency != "EUR") add(currency, value, day.Source + " " + day.Date);
      return;
    }
    TCrossing crossing{day.Source + " " + day.Date};  // a day in euros is its own
    std::optional<double> perEuro = day.Base == "EUR" ? std::optional<double>(1.0) : std::nullopt;
    const TRateSource* row = SourceNamed(day.Source);
    if (!perEuro && row && row->CrossedWith) {
      perEuro = sameDayPerEuro(row->CrossedWith, day);
      crossing = {std::string(row->CrossedWith) + " " + day.Date, !perEuro};
    }
    if (!perEuro) {
      if (const std::optional<TEuroRate> rate = primaryPerEuro(day.Base, day.Date)) {
        perEuro = rate->UnitsPerEuro;
        crossing.Through = primary + " " + rate->Day;
      }
    }
    if (!perEuro) {
      const auto euro = day.Rates.find("EUR");
      if (euro == day.Rates.end() || !(euro->second > 0)) return;  // no way to the euro
      perEuro = 1.0 / euro->second;
      crossing.Through = day.Source + " " + day.Date;
    }
    const std::string origin = day.Source + " " + day.Date;
    bool gave = add(day.Base, *perEuro, origin);
    for (const auto& [currency, value] : day.Rates)
      if (currency != "EUR") gave = add(currency, value * *perEuro, origin) || gave;
    if (gave && day.Source != primary) merged.Crossings.emplace(origin, crossing);
  };

  addDay(*answer);
  add("EUR", 1.0, answer->Source + " " + answer->Date);
  for (const std::string& source : sourceOrder) {
    if (source == answer->Source) continue;
    const TRateSource* row = SourceNamed(source);
    const std::int64_t rhythm = row ? row->RhythmDays : 0;
    for (const TStoredDay* day : bySource[source]) {
      const std::int64_t held = DayNumber(day->Date).value_or(0);
      if (held >= answerDay - rhythm && held <= answerDay) addDay(*day);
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

TResult<std::optional<TMergedDay>> MergeFromStore(TRateStore& store, const std::string& date,
                                                  const std::vector<std::string>& sourceOrder) {
  std::optional<std::string> center;
  if (!sourceOrder.empty()) center = TARVO_TRY_VALUE(store.SourceDayOnOrBefore(sourceOrder.front(), date));
  if (!center) center = TARVO_TRY_VALUE(store.DayOnOrBefore(date));
  if (!center) return std::optional<TMergedDay>();
  // The days within the longest rhythm of a source before the answer's day,
  // and before them room for the primary's rate of a source's base.
  std::int64_t rhythm = 0;
  for (const std::string& name : sourceOrder)
    if (const TRateSource* source = SourceNamed(name)) rhythm = std::max<std::int64_t>(rhythm, source->RhythmDays);
  const std::int64_t day = DayNumber(*center).value_or(0);
  const std::string from = DateOfDayNumber(day - rhythm - RebaseReachDays);
  const std::vector<TStoredDay> stored = TARVO_TRY_VALUE(store.DaysBetween(from, *center));
  return MergeDay(*center, stored, sourceOrder);
}

// The answer for a date depends on it only through the day that answers
// it: the one its body is made and kept for.
TResult<std::shared_ptr<const std::string>> TRateBook::MakeBody(const std::string& day) {
  const std::optional<TMergedDay> merged = TARVO_TRY_VALUE(MergeFromStore(m_store, day, m_sourceOrder));
  if (!merged) return Failure("cannot read the store: the day " + day + " is no longer held");
  return std::make_shared<const std::string>(ReplyBody(merged->Day, merged->Rates));
}

// The generation whose bodies are to be made next, and whether some are
// being made.
struct TRateBook::TAhead {
  Threads::TMutex Lock;
  Threads::TConditionVariable Wake;
  std::optional<unsigned long> Wanted;
  bool Making = false;
  std::atomic<bool> Stopping{false};
  Threads::TThread Thread;
};

TResult<std::shared_ptr<const TServedState>> TRateBook::State(unsigned long& generation) {
  std::shared_ptr<const TServedState> state;
  {
    std::lock_guard<Threads::TMutex> guard(m_lock);
    generation = m_generation;
    state = m_state;
  }
  if (state) return state;
  state = std::make_shared<const TServedState>(TARVO_TRY_VALUE(ReadServedState(m_store)));
  std::lock_guard<Threads::TMutex> guard(m_lock);
  if (generation == m_generation) m_state = state;  // else an import came in meanwhile: read them again next time
  return state;
}

TResult<TCurrentDay> TRateBook::Current() {
  unsigned long generation;
  const std::shared_ptr<const TServedState> state = TARVO_TRY_VALUE(State(generation));
  return CurrentDayAt(*state, m_serving.Schedule, m_clock.Now(), m_serving.Fetching);
}

TResult<TDayBody> TRateBook::Body(const std::string& date) {
  unsigned long generation;
  const std::shared_ptr<const TServedState> state = TARVO_TRY_VALUE(State(generation));
  const TCurrentDay current = CurrentDayAt(*state, m_serving.Schedule, m_clock.Now(), false);
  if (current.Day.empty()) return TDayBody{nullptr, true};
  const std::string day = AnswerDayFor(*state, current, date);
  if (day.empty()) return TDayBody{};
  // The current day answers nearly every request: kept as it is sent.
  const bool isCurrent = day == current.Day;
  if (isCurrent) {
    std::lock_guard<Threads::TMutex> guard(m_lock);
    if (m_current.Body && m_current.Generation == generation && m_current.Day == day) return TDayBody{m_current.Body};
  }
  // The others are kept packed, a third of their size or so, and unpacked
  // outside the shard's lock.
  TReplyShard& shard = ShardOf(day);
  std::shared_ptr<const std::string> packed;
  {
    std::lock_guard<Threads::TMutex> guard(shard.Lock);
    if (generation == shard.Generation) packed = shard.Bodies.Find(day);
  }
  std::shared_ptr<const std::string> body = packed ? Unpacked(*packed) : nullptr;
  if (!body) {
    body = TARVO_TRY_VALUE(MakeBody(day));
    if (!isCurrent) {
      std::string made = Packed(*body);
      std::lock_guard<Threads::TMutex> guard(shard.Lock);
      if (generation == shard.Generation && !made.empty())
        shard.Bodies.Keep(day, std::make_shared<const std::string>(std::move(made)));
    }
  }
  if (isCurrent) {
    std::lock_guard<Threads::TMutex> guard(m_lock);
    if (generation == m_generation) m_current = TCurrentBody{generation, day, body};
  }
  return TDayBody{std::move(body)};
}

TRateBook::TReplyShard& TRateBook::ShardOf(const std::string& day) {
  return *m_shards[std::hash<std::string>{}(day) % ReplyShards];
}

TResult<std::optional<TMergedDay>> TRateBook::Merge(const std::string& date) {
  unsigned long generation;
  const std::shared_ptr<const TServedState> state = TARVO_TRY_VALUE(State(generation));
  const std::string day =
      AnswerDayFor(*state, CurrentDayAt(*state, m_serving.Schedule, m_clock.Now(), false), date);
  if (day.empty()) return std::optional<TMergedDay>();
  return MergeFromStore(m_store, day, m_sourceOrder);
}

void TRateBook::Invalidate() {
  unsigned long generation;
  {
    std::lock_guard<Threads::TMutex> guard(m_lock);
    generation = ++m_generation;
    m_state.reset();
    m_current = {};
  }
  // A request that read the days before this may still find its own
  // generation's body in a shard not yet cleared: the answer it was making.
  for (const auto& shard : m_shards) {
    std::lock_guard<Threads::TMutex> guard(shard->Lock);
    shard->Generation = std::max(shard->Generation, generation);
    shard->Bodies.Clear();
  }
  if (m_ahead) {
    std::lock_guard<Threads::TMutex> guard(m_ahead->Lock);
    m_ahead->Wanted = generation;
    m_ahead->Wake.notify_all();
  }
}


TRateBook::TRateBook(TRateStore& store, std::vector<std::string> sourceOrder, TServing serving,
                     std::size_t cacheBytes)
    : m_store(store),
      m_sourceOrder(std::move(sourceOrder)),
      m_serving(std::move(serving)),
      m_clock(m_serving.Clock ? *m_serving.Clock : ServiceClock()) {
  for (auto& shard : m_shards) shard = std::make_unique<TReplyShard>(cacheBytes / ReplyShards);
}

TRateBook::~TRateBook() {
  if (!m_ahead) return;
  {
    std::lock_guard<Threads::TMutex> guard(m_ahead->Lock);
    m_ahead->Stopping = true;
    m_ahead->Wake.notify_all();
  }
  m_ahead->Thread.join();
}

void TRateBook::MakeAhead() {
  if (m_ahead) return;
  m_ahead = std::make_unique<TAhead>();
  {
    std::lock_guard<Threads::TMutex> guard(m_lock);
    m_ahead->Wanted = m_generation;
  }
  m_ahead->Thread = Threads::TThread([this] { RunAhead(); });
}

void TRateBook::RunAhead() {
  TAhead& ahead = *m_ahead;
  std::unique_lock<Threads::TMutex> lock(ahead.Lock);
  for (;;) {
    ahead.Wake.wait(lock, [&] { return ahead.Stopping || ahead.Wanted; });
    if (ahead.Stopping) return;
    const unsigned long generation = *ahead.Wanted;
    ahead.Wanted.reset();
    ahead.Making = true;
    lock.unlock();
    MakeDaysAhead(generation);
    lock.lock();
    ahead.Making = false;
    ahead.Wake.notify_all();
  }
}

void TRateBook::WaitForAhead() {
  if (!m_ahead) return;
  std::unique_lock<Threads::TMutex> lock(m_ahead->Lock);
  m_ahead->Wake.wait(lock, [&] { return m_ahead->Stopping || (!m_ahead->Wanted && !m_ahead->Making); });
}

void TRateBook::MakeDaysAhead(unsigned long generation) {
  unsigned long now;
  const TResult<std::shared_ptr<const TServedState>> state = State(now);
  if (!state || now != generation) return;  // the store cannot be read now, or it changed meanwhile
  // The current day is made when first asked for, and kept apart.
  const std::string current = CurrentDayAt(*state.Value(), m_serving.Schedule, m_clock.Now(), false).Day;
  const std::vector<std::string>& days = state.Value()->AnswerDays;
  for (auto day = days.rbegin(); day != days.rend() && !m_ahead->Stopping; ++day) {
    if (*day == current) continue;
    TReplyShard& shard = ShardOf(*day);
    {
      std::lock_guard<Threads::TMutex> guard(shard.Lock);
      if (shard.Generation != generation) return;
      if (shard.Bodies.Find(*day)) continue;
    }
    TResult<std::shared_ptr<const std::string>> body = MakeBody(*day);
    if (!body) return;
    std::string made = Packed(*body.Value());
    if (made.empty()) return;
    std::lock_guard<Threads::TMutex> guard(shard.Lock);
    if (shard.Generation != generation) return;
    // The cache full: the days still ahead are older than those it holds.
    if (!shard.Bodies.KeepIfRoom(*day, std::make_shared<const std::string>(std::move(made)))) return;
  }
}

}  // namespace RateService
