// Who may use the service when a users file is set. A password hash costs
// milliseconds to a quarter of a second of a processor, so the gate:
//
// - remembers, for minutes, the headers that verified: keyed by a keyed
//   hash (HMAC-SHA-256 with a key made at random for each users file) of
//   the header, never the header or the password; bounded in number, and
//   forgotten with the users file when another is set;
// - runs the hashes on threads of its own, a few at once, never on the
//   HTTP threads, taking the waiting checks one address at a time in turn,
//   so that a flood from one address waits for itself, not the others;
// - after repeated failures from an address, holds that address's next
//   checks back, longer with each failure.
#ifndef TARVOPALM_SERVICE_PROXYGATE_H
#define TARVOPALM_SERVICE_PROXYGATE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/ProxyUsers.h"

namespace RateService {

struct TGateOutcome {
  bool Allowed = false;
  bool Stopped = false;  // not checked: the gate stopped first
  std::string User;      // the user the header named, when the users file has it
};

struct TGateLimits {
  unsigned HashThreads = 0;                  // 0: half the processors, at least one
  std::size_t Remembered = 4096;             // headers that verified
  std::int64_t RememberedMs = 5 * 60 * 1000;
  unsigned FreeFailures = 5;                 // an address's failures before it is held back
  std::int64_t FirstHoldMs = 250;            // doubled with each further failure
  std::int64_t LongestHoldMs = 10000;
  std::int64_t FailuresForgottenMs = 10 * 60 * 1000;
};

class TProxyGate {
 public:
  explicit TProxyGate(TGateLimits limits = {});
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
  // Checks header on a hash thread, in its address's turn, and calls done
  // with the outcome there.
  void CheckLater(const std::string& address, const std::string& header, std::function<void(TGateOutcome)> done);

  // The checks still waiting are answered Stopped; those running finish.
  void Stop();

 private:
  struct TUsersState;
  struct TJob {
    std::string Header;
    std::function<void(TGateOutcome)> Done;
    std::shared_ptr<TUsersState> Users;             // where a header that verified is remembered
    std::shared_ptr<const TProxyUsers> Accounts;  // what it is checked against
  };
  struct TFailures {
    unsigned Count = 0;
    std::int64_t Last = 0;
  };
  void RunChecks();
  std::int64_t HeldUntil(const std::string& address) const;
  void Record(const std::string& address, bool allowed, std::int64_t now);

  const TGateLimits m_limits;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::shared_ptr<TUsersState> m_users;
  // m_users, for the checks of every request; each state set stays until
  // the gate goes (without its accounts and what it remembered, a few
  // hundred bytes), so that this pointer never dangles.
  std::atomic<TUsersState*> m_current{nullptr};
  std::vector<std::shared_ptr<TUsersState>> m_kept;
  std::map<std::string, std::deque<TJob>> m_waiting;  // by address
  std::deque<std::string> m_turns;                    // the addresses with checks waiting, in turn
  std::map<std::string, TFailures> m_failures;        // by address
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace RateService

#endif
