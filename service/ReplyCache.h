// Finished reply bodies, kept by the day they hold, so that answering a
// day asked for before costs a lookup. Bounded by the bytes it holds: past
// the bound, the body used least recently goes first. Not locked: its
// owner locks around it.
#ifndef TARVOPALM_SERVICE_REPLYCACHE_H
#define TARVOPALM_SERVICE_REPLYCACHE_H

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace RateService {

class TReplyCache {
 public:
  explicit TReplyCache(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

  // Null when day is not kept.
  std::shared_ptr<const std::string> Find(const std::string& day);
  // Keeps body for day (a body larger than the whole bound is not kept).
  void Keep(const std::string& day, std::shared_ptr<const std::string> body);
  // Keeps body for day if that evicts nothing; false when it did not.
  bool KeepIfRoom(const std::string& day, std::shared_ptr<const std::string> body);
  void Clear();

  std::size_t Bytes() const { return m_bytes; }
  std::size_t Count() const { return m_order.size(); }

 private:
  using TEntry = std::pair<std::string, std::shared_ptr<const std::string>>;
  static std::size_t Cost(const TEntry& entry);

  const std::size_t m_maxBytes;
  std::size_t m_bytes = 0;
  std::list<TEntry> m_order;  // the most recently used first
  std::unordered_map<std::string, std::list<TEntry>::iterator> m_index;
};

}  // namespace RateService

#endif
