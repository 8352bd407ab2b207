#include "service/ConnectionTable.h"

#include <chrono>

namespace RateService {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::size_t* TConnectionTable::Count(const std::string& address, bool bounded) {
  std::size_t& fromAddress = m_perAddress[address];
  if (bounded && m_limits.PerAddress != 0 && fromAddress >= m_limits.PerAddress) return nullptr;
  ++fromAddress;
  return &fromAddress;
}

void TConnectionTable::Uncount(const TConnection& connection) {
  const auto address = m_perAddress.find(connection.Address);
  if (address != m_perAddress.end() && --address->second == 0) m_perAddress.erase(address);
}

TConnectionTable::TAdmission TConnectionTable::Admit(std::unique_ptr<TConnection> connection, std::int64_t now,
                                                     TConnection*& admitted, bool boundedPerAddress) {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  const auto known = m_perAddress.find(connection->Address);
  if (boundedPerAddress && m_limits.PerAddress != 0 && known != m_perAddress.end() &&
      known->second >= m_limits.PerAddress)
    return TAdmission::AddressFull;
  // Connections being closed still hold their sockets, but no more room.
  if (m_connections.size() - m_closing >= m_limits.Total) {
    TConnection* victim = LongestWaiting();
    if (!victim || !Close(*victim)) return TAdmission::Full;
    ++m_evicted;
  }
  connection->FromAddress = Count(connection->Address, false);
  connection->Phase = TPhase::Head;
  connection->Since = now;
  admitted = connection.get();
  m_connections.emplace(admitted, std::move(connection));
  return TAdmission::Admitted;
}

bool TConnectionTable::Rebind(TConnection& connection, const std::string& address) {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  if (address == connection.Address || !m_connections.count(&connection)) return true;
  std::size_t* fromAddress = Count(address, true);
  if (!fromAddress) return false;
  Uncount(connection);
  connection.Address = address;
  connection.FromAddress = fromAddress;
  return true;
}

void TConnectionTable::Remove(const TConnection* connection) {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  const auto found = m_connections.find(connection);
  if (found == m_connections.end()) return;
  if (connection->Phase.load() == TPhase::Closing) --m_closing;
  Uncount(*connection);
  m_connections.erase(found);
}

bool TConnectionTable::BeginAnswer(TConnection& connection) {
  for (TPhase phase = connection.Phase.load();;) {
    if (phase == TPhase::Closing) return false;
    if (phase == TPhase::Answering) return true;
    if (connection.Phase.compare_exchange_weak(phase, TPhase::Answering)) return true;
  }
}

void TConnectionTable::EndAnswer(TConnection& connection, std::int64_t now) {
  connection.Since = now;
  TPhase answering = TPhase::Answering;
  connection.Phase.compare_exchange_strong(answering, TPhase::Waiting);
}

bool TConnectionTable::Close(TConnection& connection) {
  for (TPhase phase = connection.Phase.load();;) {
    if (phase == TPhase::Answering || phase == TPhase::Closing) return false;
    if (connection.Phase.compare_exchange_weak(phase, TPhase::Closing)) break;
  }
  ++m_closing;
  if (connection.Close) connection.Close();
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

std::size_t TConnectionTable::CloseWaiting() {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  std::size_t closed = 0;
  for (const auto& held : m_connections)
    if (held.second->Phase.load() == TPhase::Waiting) closed += Close(*held.second) ? 1 : 0;
  return closed;
}

std::size_t TConnectionTable::CloseAllButAnswering() {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  std::size_t closed = 0;
  for (const auto& held : m_connections) closed += Close(*held.second) ? 1 : 0;
  return closed;
}

void TConnectionTable::CutAll() {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  for (const auto& held : m_connections) {
    TConnection& connection = *held.second;
    if (connection.Phase.exchange(TPhase::Closing) == TPhase::Closing) continue;
    ++m_closing;
    if (connection.Close) connection.Close();
  }
}

std::size_t TConnectionTable::Busy() const {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  std::size_t busy = 0;
  for (const auto& held : m_connections) busy += held.second->Phase.load() == TPhase::Answering ? 1 : 0;
  return busy;
}

std::size_t TConnectionTable::TakeEvicted() {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  const std::size_t evicted = m_evicted;
  m_evicted = 0;
  return evicted;
}

std::size_t TConnectionTable::Size() const {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  return m_connections.size();
}

}  // namespace RateService
