// The connections the service holds, and the rules that keep room for new
// clients: a bound on the whole, a bound per client address, a time limit
// for a request's head to arrive (not reset by each byte) and for a kept-
// alive connection to wait for its next request. When the whole is taken,
// the connection that has waited longest without being answered (an idle
// one, or the slowest to send its head) of the address that holds the
// most is closed to make room.
//
// A connection is in one of five phases. Head: the front door waits for
// its first request's head. Handed: that head has come whole and is being
// taken up (by the HTTP library, or by the front door when the connection
// is kept). Waiting: between a kept connection's requests. Answering: a
// request of it is being answered. Closing: it was shut down from here and
// its owner closes it. Handed and Answering connections are never closed
// from here. Phases change with compare-and-swap, so that a connection is
// never shut down once its answer has begun.
#ifndef TARVOPALM_SERVICE_CONNECTIONTABLE_H
#define TARVOPALM_SERVICE_CONNECTIONTABLE_H

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace RateService {

enum class TPhase : int { Head, Handed, Waiting, Answering, Closing };

struct TConnection {
  int Fd = -1;
  std::string Address;  // the peer's address as text: the key of the bound per address
  sockaddr_storage Peer{};
  socklen_t PeerLength = 0;
  std::atomic<TPhase> Phase{TPhase::Head};
  std::atomic<std::int64_t> Since{0};  // ms: when it opened, or when its last answer was sent
  const std::size_t* FromAddress = nullptr;  // the table's count of its address's connections
};

struct TConnectionLimits {
  std::size_t Total = 1000;
  std::size_t PerAddress = 32;  // 0: no bound
  std::int64_t HeadMs = 10000;  // from the connection's start to its head's end, and to its first answer
  std::int64_t IdleMs = 10000;  // from an answer's end to the next request's answer
};

class TConnectionTable {
 public:
  explicit TConnectionTable(TConnectionLimits limits) : m_limits(limits) {}

  enum class TAdmission { Admitted, AddressFull, Full };
  // A new connection, in phase Head since now: admitted, or refused (the
  // caller answers and closes it). When the whole is taken, the connection
  // that has waited longest without being answered is shut down first.
  TAdmission Admit(std::unique_ptr<TConnection> connection, std::int64_t now, TConnection*& admitted);
  // The connection of a socket, if it is held.
  TConnection* Find(int fd) const;
  // Forgets the connection, before its owner closes the socket; a
  // connection that was forgotten already is left alone.
  void Remove(int fd, const TConnection* connection);

  // Head to Handed, since now.
  static void Hand(TConnection& connection, std::int64_t now);
  // Handed or Waiting to Answering; false when it is being closed.
  static bool BeginAnswer(TConnection& connection);
  // Answering to Waiting, since now.
  static void EndAnswer(TConnection& connection, std::int64_t now);

  // Shuts down the connections whose head or next request is overdue;
  // while draining, every connection that is not being answered. The
  // number shut down.
  std::size_t Sweep(std::int64_t now, bool draining);
  std::size_t Size() const;
  // The connections shut down to make room since the last call.
  std::size_t TakeEvicted();
  // The connections Handed or Answering: those a stop waits for.
  std::size_t Busy() const;

 private:
  // Waiting or Head to Closing, and the socket shut down for both ways;
  // with the lock held.
  bool Close(TConnection& connection);
  TConnection* LongestWaiting() const;

  const TConnectionLimits m_limits;
  mutable std::mutex m_lock;
  std::unordered_map<int, std::unique_ptr<TConnection>> m_connections;  // by socket
  std::map<std::string, std::size_t> m_perAddress;
  std::size_t m_closing = 0;  // of m_connections, those in phase Closing
  std::size_t m_evicted = 0;
};

// The monotonic clock in ms.
std::int64_t NowMs();

}  // namespace RateService

#endif
