// The reply bodies: a day's rates of every source, merged and written as
// the conduit reads them.
#ifndef TARVOPALM_SERVICE_RATEBOOK_H
#define TARVOPALM_SERVICE_RATEBOOK_H

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Threads.h"
#include "service/Clock.h"
#include "service/RateStore.h"
#include "service/ReplyCache.h"
#include "service/ServedDay.h"
#include "service/sources/Schedule.h"

namespace RateService {

// Units per one euro, the one base of every reply.
using TEuroRates = std::map<std::string, double>;

// How a source's day that gave values to an answer was brought to the
// euro: through the euro rate of which source's day ("nbp-a 2022-05-11",
// "ecb 2024-05-17"), and whether that stood in for the same-day table the
// source is crossed with, which is not held.
struct TCrossing {
  std::string Through;
  bool StandIn = false;
};

// One answer's rates, each with where it came from: a source's name and
// the day of the value ("nbp-b 2024-05-15"), "parity to USD" or
// "succession"; and for each other source's day that gave values, how it
// was crossed to the euro.
struct TMergedDay {
  std::string Day;  // the answer's day, its DATE=
  TEuroRates Rates;
  std::map<std::string, std::string> Origins;
  std::map<std::string, TCrossing> Crossings;  // by "nbp-b 2024-05-15"
};

// Merges the answer for a date (YYYY-MM-DD; "" for the primary's latest
// day) from the sources' stored days around it, sourceOrder giving their
// rank:
// - the answer's day is the primary source's latest day on or before the
//   date (or, when it has none, the latest day of any source), and its
//   rates stand;
// - each other source, in rank, adds the currencies still missing from its
//   own latest values within its rhythm before the answer's day, and never
//   after it: an answer holds no value published after its day;
// - a source crossed with another's day (the Polish tables and gold, with
//   table A) is brought to the euro through that source's euro rate of the
//   same date; the others, and those while that day is not held, through
//   the primary's rate of the source's base on the value's own day or the
//   latest before it (else through the source's own euro rate);
// - a currency fixed to another by a parity follows its anchor, over what
//   a source other than the primary gave;
// - a replaced currency follows its successor after the change.
// Nothing when no day is held on or before the date.
std::optional<TMergedDay> MergeDay(const std::string& date, const std::vector<TStoredDay>& stored,
                                   const std::vector<std::string>& sourceOrder);

// A positive value in at most 16 characters with at least ten significant
// digits, "." as the decimal separator.
std::string FormatRate(double value);

// "DATE=d_m_yyyy_h_m" and one "CODE=value;" line for each of the handheld's
// currencies present in rates. day is YYYY-MM-DD; the time is that of the
// day's reference rates, 14:15.
std::string ReplyBody(const std::string& day, const TEuroRates& rates);

// The d_m_y_ date of a dated request as YYYY-MM-DD; nothing for anything
// but a real calendar date.
std::optional<std::string> ReadRequestDate(const std::string& text);

// The answer for a date (YYYY-MM-DD) made from the store: the merge of
// the days around the latest answer day held on or before it. Nothing
// when no day is held on or before it.
TResult<std::optional<TMergedDay>> MergeFromStore(TRateStore& store, const std::string& date,
                                                  const std::vector<std::string>& sourceOrder);

// A date's reply body, or why there is none.
struct TDayBody {
  std::shared_ptr<const std::string> Body;  // null: no day held on or before the date
  bool NoDayHeld = false;                   // null because the store holds no current day at all yet
};

// How many bytes of reply bodies a book keeps: a few thousand days of
// every currency.
constexpr std::size_t DefaultReplyCacheBytes = std::size_t{8} << 20;

// How a book finds its current day: the schedule that says when a day
// becomes current, the clock that says when it is now, and whether the
// store is kept up to date by fetches (a service that fetches nothing is
// never behind).
struct TServing {
  TSchedule Schedule = DefaultSchedule();
  const TClock* Clock = nullptr;  // null: the service's clock
  bool Fetching = true;
};

// The reply bodies of the days the store holds. Which day answers a date
// is found from the days held, read once after each import, and the
// current day at the moment (see ServedDay.h). The body of the current
// day, once made, is kept as it is, that of another day in a bounded
// cache, packed (raw deflate, the currency codes as its dictionary: about
// 40 % of its size). Safe to use from every thread of the server at once.
class TRateBook {
 public:
  TRateBook(TRateStore& store, std::vector<std::string> sourceOrder, TServing serving = TServing(),
            std::size_t cacheBytes = DefaultReplyCacheBytes);
  ~TRateBook();
  TRateBook(const TRateBook&) = delete;
  TRateBook& operator=(const TRateBook&) = delete;

  // From now on the bodies of the days held are made ahead, on a thread of
  // the book's own, the newest day first, as long as the cache has room
  // for them without letting one go: so that a date asked for the first
  // time costs a lookup too. Again after each import. Called once, before
  // another thread uses the book.
  void MakeAhead();
  // Waits until what MakeAhead set out to make is made (for tests).
  void WaitForAhead();
  // The body for a date (YYYY-MM-DD) from the latest day held on or before
  // it that is current by now; for an empty date, the current day. An
  // error when the store cannot be read.
  TResult<TDayBody> Body(const std::string& date);
  // The merged answer for a date as Body makes it, with its origins; nothing
  // when no day answers the date.
  TResult<std::optional<TMergedDay>> Merge(const std::string& date);
  // The current day now, and whether the store is behind.
  TResult<TCurrentDay> Current();
  // Forgets the days and bodies read so far; called after every import.
  void Invalidate();

  const TServing& Serving() const { return m_serving; }
  const TClock& Clock() const { return m_clock; }

 private:
  TResult<std::shared_ptr<const std::string>> MakeBody(const std::string& day);
  // The state read since the last import, and its generation.
  TResult<std::shared_ptr<const TServedState>> State(unsigned long& generation);
  void MakeDaysAhead(unsigned long generation);
  void RunAhead();

  TRateStore& m_store;
  const std::vector<std::string> m_sourceOrder;
  const TServing m_serving;
  const TClock& m_clock;
  Threads::TMutex m_lock;
  unsigned long m_generation = 0;               // counts the invalidations
  std::shared_ptr<const TServedState> m_state;  // null: not read since the last import
  // The body of the current day, as it is sent.
  struct TCurrentBody {
    unsigned long Generation = 0;
    std::string Day;
    std::shared_ptr<const std::string> Body;  // null: not made since the last import
  } m_current;
  // The bodies of the other days, packed, by day, in shards with a lock
  // each, so that the threads answering different days seldom wait for
  // each other. A shard keeps bodies of its generation only.
  struct TReplyShard {
    explicit TReplyShard(std::size_t bytes) : Bodies(bytes) {}
    Threads::TMutex Lock;
    unsigned long Generation = 0;
    TReplyCache Bodies;
  };
  static constexpr std::size_t ReplyShards = 16;
  TReplyShard& ShardOf(const std::string& day);
  std::array<std::unique_ptr<TReplyShard>, ReplyShards> m_shards;
  // The thread that makes bodies ahead, once MakeAhead started it.
  struct TAhead;
  std::unique_ptr<TAhead> m_ahead;
};

}  // namespace RateService

#endif
