// Who may use the service when a users file is set. A password hash costs
// milliseconds to a quarter of a second of a processor, so the gate:
//
// - remembers, for minutes, the headers that verified: keyed by a keyed
//   hash (HMAC-SHA-256 with a key made at random for each users file) of
//   the header, never the header or the password; bounded in number, and
//   forgotten with the users file when another is set; a header it
//   remembers is answered at once, waiting in no queue;
// - runs the hashes on threads of its own, a few at once, never on the
//   HTTP threads, taking the waiting checks one address at a time in turn,
//   so that a flood from one address waits for itself, not the others;
// - after repeated failures from an address, holds that address back,
//   longer with each failure: while it is held back, a check from it that
//   would need a hash is refused at once, without one (and without
//   waiting);
// - judges every check not yet decided against the users file in force
//   when it is decided: one set meanwhile applies to those already waiting;
// - drops a check whose client has gone (Cancel), so that it costs neither
//   a hash nor a place in the queue.
//
// The addresses that failed are remembered for FailuresForgottenMs after
// their last failure, at most FailingAddresses of them (the least recently
// failed are forgotten first), in a table that forgets in constant time.
#ifndef TARVOPALM_SERVICE_PROXYGATE_H
#define TARVOPALM_SERVICE_PROXYGATE_H

#include <boost/asio/thread_pool.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/Threads.h"
#include "service/ProxyUsers.h"

namespace RateService {

class TMetrics;

struct TGateOutcome {
  bool Allowed = false;
  bool Stopped = false;   // not checked: the gate stopped first
  bool HeldBack = false;  // refused without a hash: its address is held back
  std::string User;       // the user the header named, when the users file has it
};

struct TGateLimits {
  unsigned HashThreads = 0;                  // 0: half the processors, at least one
  std::size_t Remembered = 4096;             // headers that verified (split evenly among 16 shards)
  std::int64_t RememberedMs = 5 * 60 * 1000;
  unsigned FreeFailures = 5;                 // an address's failures before it is held back
  std::int64_t FirstHoldMs = 250;            // doubled with each further failure
  std::int64_t LongestHoldMs = 10000;
  std::int64_t FailuresForgottenMs = 10 * 60 * 1000;
  std::size_t FailingAddresses = 10000;  // at most this many remembered, each at most 64 bytes of address
};

class TProxyGate {
 public:
  // metrics: counts the checks by outcome (may be null).
  explicit TProxyGate(TGateLimits limits = {}, TMetrics* metrics = nullptr);
  ~TProxyGate();
  TProxyGate(const TProxyGate&) = delete;
  TProxyGate& operator=(const TProxyGate&) = delete;

  // The users file in force; null: none, every request is let in.
  void SetUsers(std::shared_ptr<const TProxyUsers> users);
  std::shared_ptr<const TProxyUsers> Users() const;

  // The outcome when it needs no hash: no users file, no header or one that
  // is not Basic credentials, a header that verified lately. Otherwise
  // nothing: ask CheckLater.
  std::optional<TGateOutcome> CheckAtOnce(const std::optional<std::string>& header);

  // A check given to CheckLater, until its outcome is known.
  struct TCheck;
  // Checks header on a hash thread, in its address's turn, and calls done
  // with the outcome there; or at once, on this thread, when the address
  // is held back or the gate has stopped. done is called once, unless the
  // check is cancelled first.
  std::shared_ptr<TCheck> CheckLater(const std::string& address, const std::string& header,
                                     std::function<void(TGateOutcome)> done);
  // The check's client has gone: if it still waits, it is dropped (done is
  // never called); if its hash runs, its outcome is not remembered for the
  // address.
  void Cancel(const std::shared_ptr<TCheck>& check);

  // The checks still waiting are answered Stopped; those running finish.
  void Stop();

  // How many addresses are remembered as failing, and how many checks wait.
  std::size_t FailingAddresses() const;
  std::size_t Waiting() const;

 private:
  struct TUsersState;
  struct TFailures {
    std::string Address;
    unsigned Count = 0;
    std::int64_t Last = 0;
  };
  struct TTurn;  // an address's waiting checks
  void RunOne();
  std::int64_t HeldUntil(const std::string& address, std::int64_t now) const;
  void Record(const std::string& address, bool allowed, std::int64_t now);
  void Forget(std::int64_t now);
  void Count(const char* outcome);

  const TGateLimits m_limits;
  TMetrics* const m_metrics;
  mutable Threads::TMutex m_lock;
  std::shared_ptr<TUsersState> m_users;
  // m_users, for the checks of every request; each state set stays until
  // the gate goes (without its accounts and what it remembered, a few
  // hundred bytes), so that this pointer never dangles.
  std::atomic<TUsersState*> m_current{nullptr};
  std::vector<std::shared_ptr<TUsersState>> m_kept;
  unsigned long m_generation = 0;  // counts the users files set
  // The waiting checks, by address, and the addresses in turn.
  std::unordered_map<std::string, std::unique_ptr<TTurn>> m_waiting;
  std::list<TTurn*> m_turns;
  std::size_t m_waitingChecks = 0;
  // The addresses that failed, the most recent failure first.
  std::list<TFailures> m_failing;
  std::unordered_map<std::string, std::list<TFailures>::iterator> m_failingByAddress;
  bool m_stopping = false;
  std::unique_ptr<boost::asio::thread_pool> m_threads;
};

}  // namespace RateService

#endif
