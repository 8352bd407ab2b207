// The connections the service holds, and the rules that keep room for new
// clients: a bound on the whole, and a bound per client address. When the
// whole is taken, the connection that has waited longest without being
// answered (an idle one, or the slowest to send its request) of the
// address that holds the most is closed to make room.
//
// A connection is in one of four phases. Head: its first request is being
// read. Waiting: between a kept connection's answers, its next request
// being read. Answering: a request of it has come whole and is being
// answered (its credentials checked, its answer sent). Closing: the table
// shut it down and its owner closes it. Answering connections are never
// closed from here. Phases change with compare-and-swap, so that a
// connection is never shut down once its answer has begun.
//
// The table knows no socket: a connection's owner gives it the way to shut
// the connection down from any thread (Close), and forgets it when it is
// gone (Remove).
#ifndef TARVOPALM_SERVICE_CONNECTIONTABLE_H
#define TARVOPALM_SERVICE_CONNECTIONTABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/Threads.h"

namespace RateService {

enum class TPhase : int { Head, Waiting, Answering, Closing };

struct TConnection {
  std::string Address;  // the client's address as text: the key of the bound per address
  std::atomic<TPhase> Phase{TPhase::Head};
  std::atomic<std::int64_t> Since{0};  // ms: when it opened, or when its last answer was sent
  // Shuts the connection down, from any thread, without waiting: its owner
  // then ends it and Removes it. Called with the table's lock held.
  std::function<void()> Close;
  std::size_t* FromAddress = nullptr;  // the table's count of its address's connections
};

struct TConnectionLimits {
  std::size_t Total = 1000;
  std::size_t PerAddress = 32;  // 0: no bound
  std::int64_t HeadMs = 10000;  // from the connection's start to its first request's end (head and body)
  std::int64_t IdleMs = 10000;  // from an answer's end to the next request's end
};

class TConnectionTable {
 public:
  explicit TConnectionTable(TConnectionLimits limits) : m_limits(limits) {}

  enum class TAdmission { Admitted, AddressFull, Full };
  // A new connection, in phase Head since now: admitted, or refused (the
  // caller answers and closes it). When the whole is taken, the connection
  // that has waited longest without being answered is shut down first.
  // boundedPerAddress false: its address is not held to the bound (a
  // proxy's, whose requests each name the client they come from).
  TAdmission Admit(std::unique_ptr<TConnection> connection, std::int64_t now, TConnection*& admitted,
                   bool boundedPerAddress = true);
  // Counts the connection for another client address from now on (the
  // client a proxy's request names); false, and left as it was, when that
  // address already holds its bound.
  bool Rebind(TConnection& connection, const std::string& address);
  // Forgets the connection; one forgotten already is left alone.
  void Remove(const TConnection* connection);

  // Head or Waiting to Answering; false when it is being closed.
  static bool BeginAnswer(TConnection& connection);
  // Answering to Waiting, since now.
  static void EndAnswer(TConnection& connection, std::int64_t now);

  // Shuts down every connection that waits for its next request (a stop's
  // first step; a connection still reading its first request is answered).
  // The number shut down.
  std::size_t CloseWaiting();
  // Shuts down every connection that is not being answered.
  std::size_t CloseAllButAnswering();
  // Shuts down every connection, those being answered too: the end of a
  // stop that could not wait for them.
  void CutAll();
  std::size_t Size() const;
  // The connections shut down to make room since the last call.
  std::size_t TakeEvicted();
  // The connections Answering.
  std::size_t Busy() const;

 private:
  // Head or Waiting to Closing, and shut down; with the lock held.
  bool Close(TConnection& connection);
  TConnection* LongestWaiting() const;
  // Counts one more connection for address; null when it holds its bound
  // (bounded) already. With the lock held.
  std::size_t* Count(const std::string& address, bool bounded);
  void Uncount(const TConnection& connection);

  const TConnectionLimits m_limits;
  mutable Threads::TMutex m_lock;
  std::unordered_map<const TConnection*, std::unique_ptr<TConnection>> m_connections;
  std::unordered_map<std::string, std::size_t> m_perAddress;  // its elements stay where they are
  std::size_t m_closing = 0;  // of m_connections, those in phase Closing
  std::size_t m_evicted = 0;
};

// The monotonic clock in ms.
std::int64_t NowMs();

}  // namespace RateService

#endif
