/*
 * Keeps entries in a list ordered by use, with a hash map of iterators into it; the list, the map
 * and the byte total change together.
 */
#include "service/ReplyCache.h"

namespace RateService {

// The body and the day it is kept by, and about what a list node and a
// hash entry take beside them.
std::size_t TReplyCache::Cost(const TEntry& entry) {
  constexpr std::size_t Overhead = 128;
  // The day counts twice, for the list entry and the index key: 10 bytes with a 1000-byte body
  // cost 1148.
  return entry.second->size() + entry.first.size() * 2 + Overhead;
}

std::shared_ptr<const std::string> TReplyCache::Find(const std::string& day) {
  const auto found = m_index.find(day);
  if (found == m_index.end()) return nullptr;
  // Relinks the node, so the iterator in the index stays valid.
  m_order.splice(m_order.begin(), m_order, found->second);
  return found->second->second;
}

void TReplyCache::Keep(const std::string& day, std::shared_ptr<const std::string> body) {
  if (!body) return;
  if (const auto found = m_index.find(day); found != m_index.end()) {
    m_bytes -= Cost(*found->second);
    m_order.erase(found->second);
    m_index.erase(found);
  }
  TEntry entry(day, std::move(body));
  const std::size_t cost = Cost(entry);
  // The day's former body is already gone here, even when the new one is too large.
  if (cost > m_maxBytes) return;
  while (m_bytes + cost > m_maxBytes) {
    m_bytes -= Cost(m_order.back());
    // Must precede pop_back, which destroys the key read here.
    m_index.erase(m_order.back().first);
    m_order.pop_back();
  }
  m_order.push_front(std::move(entry));
  m_index.emplace(day, m_order.begin());
  m_bytes += cost;
}

bool TReplyCache::KeepIfRoom(const std::string& day, std::shared_ptr<const std::string> body) {
  // A day already kept gives false and keeps its place in the order.
  if (!body || m_index.count(day) || m_bytes + Cost(TEntry(day, body)) > m_maxBytes) return false;
  Keep(day, std::move(body));
  return true;
}

void TReplyCache::Clear() {
  m_order.clear();
  m_index.clear();
  m_bytes = 0;
}

}  // namespace RateService
