// The reply bodies: a day's rates of every source, merged and written as
// the conduit reads them.
#ifndef TARVOPALM_SERVICE_RATEBOOK_H
#define TARVOPALM_SERVICE_RATEBOOK_H

#include <boost/asio/thread_pool.hpp>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/RateStore.h"
#include "service/ReplyCache.h"

namespace RateService {

// Units per one euro, the one base of every reply.
using TEuroRates = std::map<std::string, double>;

// One answer's rates, each with where it came from: a source's name and
// the day of the value ("nbp-b 2024-05-15"), "parity to USD" or
// "successor RSD".
struct TMergedDay {
  std::string Day;  // the answer's day, its DATE=
  TEuroRates Rates;
  std::map<std::string, std::string> Origins;
};

// Merges the answer for a date (YYYY-MM-DD; "" for the latest) from the
// sources' stored days around it, sourceOrder giving their rank:
// - the answer's day is the primary source's latest day on or before the
//   date (or, when it has none, the latest day of any source), and its
//   rates stand;
// - each other source, in rank, adds the currencies still missing from its
//   own latest values within its rhythm of the answer's day (and on or
//   before the date), rebased to the euro through the primary's rate of the
//   source's base on the value's own day or the latest before it (else
//   through the source's own euro rate);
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

// A date's reply body, or why there is none.
struct TDayBody {
  std::shared_ptr<const std::string> Body;  // null: no day held on or before the date
  bool NoDayHeld = false;                   // null because the store holds no day at all yet
};

// How many bytes of reply bodies a book keeps: a few thousand days of
// every currency.
constexpr std::size_t DefaultReplyCacheBytes = std::size_t{8} << 20;

// The reply bodies of the days the store holds. Which day answers a date
// is found in a list of the days held, read once after each import; the
// body of the latest day, once made, is kept as it is, that of an earlier
// day in a bounded cache, packed (raw deflate, the currency codes as its
// dictionary: about 40 % of its size). Safe to use from every thread of
// the server at once.
class TRateBook {
 public:
  TRateBook(TRateStore& store, std::vector<std::string> sourceOrder,
            std::size_t cacheBytes = DefaultReplyCacheBytes)
      : m_store(store), m_sourceOrder(std::move(sourceOrder)) {
    for (auto& shard : m_shards) shard = std::make_unique<TReplyShard>(cacheBytes / ReplyShards);
  }
  ~TRateBook();
  TRateBook(const TRateBook&) = delete;
  TRateBook& operator=(const TRateBook&) = delete;

  // From now on the bodies of the days held are made ahead, on a thread of
  // the book's own, the newest day first, as long as the cache has room
  // for them without letting one go: so that a date asked for the first
  // time costs a lookup too. Again after each import.
  void MakeAhead();
  // Waits until what MakeAhead set out to make is made (for tests).
  void WaitForAhead();
  // The body for a date (YYYY-MM-DD) from the latest day held on or before
  // it; for an empty date, the latest day. An error when the store cannot
  // be read.
  TResult<TDayBody> Body(const std::string& date);
  // The merged answer for a date as Body makes it, with its origins; nothing
  // when no day is held on or before the date.
  TResult<std::optional<TMergedDay>> Merge(const std::string& date);
  // Forgets the days and bodies read so far; called after every import.
  void Invalidate();

 private:
  TResult<std::shared_ptr<const std::string>> MakeBody(const std::string& day);
  TResult<std::shared_ptr<const std::vector<std::string>>> Days(unsigned long& generation);
  void MakeDaysAhead(unsigned long generation);

  TRateStore& m_store;
  const std::vector<std::string> m_sourceOrder;
  std::mutex m_lock;
  unsigned long m_generation = 0;                          // counts the invalidations
  std::shared_ptr<const std::vector<std::string>> m_days;  // ascending; null: not read since the last import
  struct TLatest {
    unsigned long Generation = 0;
    std::shared_ptr<const std::string> Body;  // null: not made since the last import
  } m_latest;
  // The bodies of the days before the latest, packed, by day, in shards
  // with a lock each, so that the threads answering different days seldom
  // wait for each other. A shard keeps bodies of its generation only.
  struct TReplyShard {
    explicit TReplyShard(std::size_t bytes) : Bodies(bytes) {}
    std::mutex Lock;
    unsigned long Generation = 0;
    TReplyCache Bodies;
  };
  static constexpr std::size_t ReplyShards = 16;
  TReplyShard& ShardOf(const std::string& day);
  std::array<std::unique_ptr<TReplyShard>, ReplyShards> m_shards;
  // The thread that makes bodies ahead, while it runs.
  std::unique_ptr<boost::asio::thread_pool> m_ahead;
  std::atomic<bool> m_stopping{false};
};

}  // namespace RateService

#endif
