// The reply bodies: a day's rates of every source, merged and written as
// the conduit reads them.
#ifndef TARVOPALM_SERVICE_RATEBOOK_H
#define TARVOPALM_SERVICE_RATEBOOK_H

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

// Merges the sources' rates of one day: each currency from the first
// source in order that has it, rebased to the euro through that source's
// own euro rate; then the replaced currencies from their successors.
TEuroRates MergeDay(const std::string& day, const std::vector<TStoredDay>& stored,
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
// body of a day, once made, is kept in a bounded cache. Safe to use from
// every thread of the server at once.
class TRateBook {
 public:
  TRateBook(TRateStore& store, std::vector<std::string> sourceOrder,
            std::size_t cacheBytes = DefaultReplyCacheBytes)
      : m_store(store), m_sourceOrder(std::move(sourceOrder)), m_replies(cacheBytes) {}
  // The body for a date (YYYY-MM-DD) from the latest day held on or before
  // it; for an empty date, the latest day. An error when the store cannot
  // be read.
  TResult<TDayBody> Body(const std::string& date);
  // Forgets the days and bodies read so far; called after every import.
  void Invalidate();

 private:
  TResult<std::shared_ptr<const std::string>> MakeBody(const std::string& day);

  TRateStore& m_store;
  const std::vector<std::string> m_sourceOrder;
  std::mutex m_lock;
  unsigned long m_generation = 0;                          // counts the invalidations
  std::shared_ptr<const std::vector<std::string>> m_days;  // ascending; null: not read since the last import
  TReplyCache m_replies;
};

}  // namespace RateService

#endif
