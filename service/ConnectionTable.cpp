/*
 * Admits connections within the limits and shuts down waiting ones when room or time runs out. The
 * maps and tallies change under one mutex, while the phases are atomics that owners also change
 * without it. Starting an answer and shutting down compete by compare-and-swap on the phase, so
 * one of them wins. A connection shut down here stays in the table until its owner calls Remove.
 */
#include "service/ConnectionTable.h"

#include <chrono>

namespace RateService {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// On refusal the connection object is destroyed but its socket is not closed, and admitted is left
// as it was.
TConnectionTable::TAdmission TConnectionTable::Admit(std::unique_ptr<TConnection> connection, std::int64_t now,
                                                     TConnection*& admitted) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Looking up a new address creates a count of 0, so the refusals below erase it again; otherwise
  // refused addresses would pile up in the map.
  std::size_t& fromAddress = m_perAddress[connection->Address];
  if (m_limits.PerAddress != 0 && fromAddress >= m_limits.PerAddress) {
    if (fromAddress == 0) m_perAddress.erase(connection->Address);
    return TAdmission::AddressFull;
  }
  // Connections being closed still hold their sockets, but no more room.
  if (m_connections.size() - m_closing >= m_limits.Total) {
    TConnection* victim = LongestWaiting();
    // Close can fail on the connection just picked, since BeginAnswer does not take the lock; the
    // newcomer is then refused.
    if (!victim || !Close(*victim)) {
      if (fromAddress == 0) m_perAddress.erase(connection->Address);
      return TAdmission::Full;
    }
    ++m_evicted;
  }
  ++fromAddress;
  connection->FromAddress = &fromAddress;  // a map's element stays where it is
  connection->Phase = TPhase::Head;
  connection->Since = now;
  admitted = connection.get();
  m_connections[connection->Fd] = std::move(connection);
  return TAdmission::Admitted;
}

// The pointer outlives the lock and is valid only until the connection is removed.
TConnection* TConnectionTable::Find(int fd) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_connections.find(fd);
  return found == m_connections.end() ? nullptr : found->second.get();
}

void TConnectionTable::Remove(int fd, const TConnection* connection) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_connections.find(fd);
  // The system reuses descriptor numbers, so the pointer must match too, or a late call could drop
  // a newer connection.
  if (found == m_connections.end() || found->second.get() != connection) return;
  if (found->second->Phase.load() == TPhase::Closing) --m_closing;
  const auto address = m_perAddress.find(found->second->Address);
  if (address != m_perAddress.end() && --address->second == 0) m_perAddress.erase(address);
  m_connections.erase(found);
}

namespace {

// from to to, since now; another phase stays.
void Move(TConnection& connection, TPhase from, TPhase to, std::int64_t now) {
  // Written before the phase, so a sweep that sees the new phase does not measure it from the old
  // time.
  connection.Since = now;
  connection.Phase.compare_exchange_strong(from, to);
}

}  // namespace

void TConnectionTable::Hand(TConnection& connection, std::int64_t now) {
  Move(connection, TPhase::Head, TPhase::Handed, now);
}

bool TConnectionTable::BeginAnswer(TConnection& connection) {
  for (TPhase phase = connection.Phase.load();;) {
    if (phase == TPhase::Closing || phase == TPhase::Head) return false;
    if (phase == TPhase::Answering) return true;
    // A failed exchange reloads phase, and the loop judges the new one.
    if (connection.Phase.compare_exchange_weak(phase, TPhase::Answering)) return true;
  }
}

void TConnectionTable::EndAnswer(TConnection& connection, std::int64_t now) {
  Move(connection, TPhase::Answering, TPhase::Waiting, now);
}

bool TConnectionTable::Close(TConnection& connection) {
  for (TPhase phase = connection.Phase.load();;) {
    if (phase == TPhase::Answering || phase == TPhase::Closing) return false;
    if (connection.Phase.compare_exchange_weak(phase, TPhase::Closing)) break;
  }
  // Counted only after winning the exchange, so once per connection; Remove takes it off again.
  ++m_closing;
  // The owner sees the end of the stream and closes the socket; until it
  // has forgotten the connection here, the socket stays open, so this is
  // never another file's descriptor.
  ::shutdown(connection.Fd, SHUT_RDWR);
  return true;
}

TConnection* TConnectionTable::LongestWaiting() const {
  // Of the address that holds the most, so that a flood from one address
  // makes room from its own connections before a newcomer's.
  TConnection* longest = nullptr;
  std::size_t most = 0;
  std::int64_t since = 0;
  for (const auto& held : m_connections) {
    const TPhase phase = held.second->Phase.load();
    if (phase != TPhase::Head && phase != TPhase::Waiting) continue;
    const std::size_t fromAddress = *held.second->FromAddress;
    const std::int64_t heldSince = held.second->Since.load();
    // If one address holds 5 and another 2, the victim comes from the first, even when one of the
    // second has waited longer. Equal counts are decided by the older time.
    if (!longest || fromAddress > most || (fromAddress == most && heldSince < since)) {
      longest = held.second.get();
      most = fromAddress;
      since = heldSince;
    }
  }
  return longest;
}

std::size_t TConnectionTable::Sweep(std::int64_t now, bool draining) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::size_t closed = 0;
  for (const auto& held : m_connections) {
    TConnection& connection = *held.second;
    const TPhase phase = connection.Phase.load();
    const std::int64_t waited = now - connection.Since.load();
    if (phase == TPhase::Head || phase == TPhase::Waiting) {
      const std::int64_t limit = phase == TPhase::Head ? m_limits.HeadMs : m_limits.IdleMs;
      if (draining || waited >= limit) closed += Close(connection) ? 1 : 0;
    } else if (phase == TPhase::Handed && waited >= m_limits.HeadMs) {
      // The library never took up its request: it is not answered.
      TPhase handed = TPhase::Handed;
      // The exchange fails if an answer has begun. One may still begin between the two steps, and
      // then Close returns false and nothing is counted.
      if (connection.Phase.compare_exchange_strong(handed, TPhase::Waiting)) closed += Close(connection) ? 1 : 0;
    }
  }
  return closed;
}

std::size_t TConnectionTable::Busy() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::size_t busy = 0;
  for (const auto& held : m_connections) {
    const TPhase phase = held.second->Phase.load();
    busy += phase == TPhase::Handed || phase == TPhase::Answering ? 1 : 0;
  }
  return busy;
}

std::size_t TConnectionTable::TakeEvicted() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Read and reset under one lock, so no eviction is lost or reported twice.
  const std::size_t evicted = m_evicted;
  m_evicted = 0;
  return evicted;
}

std::size_t TConnectionTable::Size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_connections.size();
}

}  // namespace RateService
