/*
 * Decides requests in two steps: a quick lookup that takes at most one shard's lock, then a queue
 * of password hashes run on a thread pool. CheckLater files a check under its address and posts
 * one RunOne, which serves the next address in turn, hashes with m_lock released and records the
 * result with it held again. m_lock guards the queue, the failures and the change of users; where
 * a shard's lock is needed too, it is taken second. Callbacks are called with neither lock held,
 * so they may call the gate again.
 */
#include "service/ProxyGate.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#include "service/ConnectionTable.h"
#include "service/KeyedHash.h"
#include "service/Metrics.h"
#include "service/System.h"

namespace RateService {

struct TProxyGate::TUsersState {
  std::shared_ptr<const TProxyUsers> Users;
  TKeyedHash Key;
  struct TRemembered {
    std::string User;
    std::int64_t Until = 0;
  };
  // By the header's keyed hash, in shards with a lock each, so that the
  // threads answering requests seldom wait for each other.
  struct TShard {
    Threads::TMutex Lock;
    std::unordered_map<std::string, TRemembered> Remembered;
  };
  std::array<TShard, 16> Shards;
  // The key must not be empty. Its first byte picks the shard: 0xA7 is 167, and 167 % 16 is shard
  // 7. The cast keeps a negative char from giving a huge index.
  TShard& ShardOf(const std::string& key) { return Shards[(unsigned char)key[0] % Shards.size()]; }
};

// State changes under m_lock, from Waiting to Running to Decided; Cancel can step in during the
// first two. Turn and Place mean something only while the check is Waiting.
struct TProxyGate::TCheck {
  enum { Waiting, Running, Decided, Cancelled } State = Waiting;
  std::string Header;
  std::function<void(TGateOutcome)> Done;
  TTurn* Turn = nullptr;  // while it waits
  std::list<std::shared_ptr<TCheck>>::iterator Place;
};

// Owned by m_waiting and pointed to from m_turns, once in each. Between locked sections a turn has
// at least one check, so RunOne may take the front one without looking.
struct TProxyGate::TTurn {
  std::string Address;
  std::list<std::shared_ptr<TCheck>> Checks;  // in the order they came
};

namespace {

// Longer addresses are cut to this, so two that share their first 64 characters share one turn and
// one count of failures.
constexpr std::size_t LongestAddress = 64;

// The user a header names, when the users file has that user.
std::string KnownUser(const TProxyUsers* users, const std::string& header) {
  const std::optional<TBasicCredentials> credentials = ReadBasicCredentials(header);
  return users && credentials && users->Knows(credentials->User) ? credentials->User : std::string();
}

}  // namespace

TProxyGate::TProxyGate(TGateLimits limits, TMetrics* metrics) : m_limits(limits), m_metrics(metrics) {
  unsigned threads = m_limits.HashThreads;
  // On a single processor the half rounds down to 0, hence the lower bound of 1.
  if (threads == 0) threads = std::max(1u, Processors() / 2);
  m_threads = std::make_unique<boost::asio::thread_pool>(threads);
}

// The pool's tasks use this object's members, so the threads are joined before any member is
// destroyed.
TProxyGate::~TProxyGate() { Stop(); }

void TProxyGate::SetUsers(std::shared_ptr<const TProxyUsers> users) {
  std::shared_ptr<TUsersState> state;
  if (users) {
    state = std::make_shared<TUsersState>();
    state->Users = std::move(users);
  }
  std::lock_guard<Threads::TMutex> lock(m_lock);
  if (m_users) {
    // The old state stays for the checks that hold it, but remembers nothing.
    for (TUsersState::TShard& shard : m_users->Shards) {
      std::lock_guard<Threads::TMutex> old(shard.Lock);
      shard.Remembered.clear();
    }
    m_users->Users.reset();
  }
  // CheckAtOnce uses the raw pointer without holding a reference, so a state must be kept here
  // before m_current shows it.
  if (state) m_kept.push_back(state);
  m_current = state.get();
  m_users = std::move(state);
  // Tells a RunOne that is hashing right now that its result belongs to an earlier users file; it
  // counts up for a null file too.
  ++m_generation;
}

std::shared_ptr<const TProxyUsers> TProxyGate::Users() const {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  return m_users ? m_users->Users : nullptr;
}

std::optional<TGateOutcome> TProxyGate::CheckAtOnce(const std::optional<std::string>& header) {
  // Every request comes here: no lock of the gate's, no count of references.
  TUsersState* users = m_current.load(std::memory_order_acquire);
  if (!users) return TGateOutcome{true, false, false, ""};
  if (!header) return TGateOutcome{};
  const std::string key = users->Key.Of(*header);
  if (!key.empty()) {
    TUsersState::TShard& shard = users->ShardOf(key);
    std::lock_guard<Threads::TMutex> lock(shard.Lock);
    const auto found = shard.Remembered.find(key);
    // An expired entry is only passed over here; RunOne clears such entries out when it needs the
    // room.
    if (found != shard.Remembered.end() && found->second.Until > NowMs())
      return TGateOutcome{true, false, false, found->second.User};
  }
  // A malformed header is refused without reaching Record, so it does not count as a failure of
  // its address.
  if (!ReadBasicCredentials(*header)) return TGateOutcome{};
  return std::nullopt;
}

std::shared_ptr<TProxyGate::TCheck> TProxyGate::CheckLater(const std::string& address, const std::string& header,
                                                          std::function<void(TGateOutcome)> done) {
  auto check = std::make_shared<TCheck>();
  check->Header = header;
  const std::string key = address.substr(0, LongestAddress);
  std::unique_lock<Threads::TMutex> lock(m_lock);
  const std::int64_t now = NowMs();
  // HeldUntil gives 0 for an address that is not held, which is never later than now.
  if (!m_stopping && m_users && HeldUntil(key, now) <= now) {
    std::unique_ptr<TTurn>& turn = m_waiting[key];
    if (!turn) {
      turn = std::make_unique<TTurn>();
      turn->Address = key;
      m_turns.push_back(turn.get());
    }
    check->Done = std::move(done);
    check->Turn = turn.get();
    check->Place = turn->Checks.insert(turn->Checks.end(), check);
    ++m_waitingChecks;
    lock.unlock();
    // One task is posted for each check, but it serves whichever address is next, not necessarily
    // this one. Cancelled checks leave tasks over, which find the queue empty and return.
    boost::asio::post(*m_threads, [this] { RunOne(); });
    return check;
  }
  TGateOutcome outcome;
  if (m_stopping || !m_users) {
    outcome.Stopped = m_stopping;
    outcome.Allowed = !m_stopping;  // the users file was taken away meanwhile
  } else {
    outcome.HeldBack = true;
    outcome.User = KnownUser(m_users->Users.get(), header);
  }
  check->State = TCheck::Decided;
  lock.unlock();
  if (outcome.HeldBack) Count("held_back");
  done(outcome);
  return check;
}

void TProxyGate::Cancel(const std::shared_ptr<TCheck>& check) {
  std::function<void(TGateOutcome)> dropped;  // let go of outside the lock
  {
    std::lock_guard<Threads::TMutex> lock(m_lock);
    if (!check) return;
    // A running hash is not interrupted; the mark only makes RunOne leave out the call of done.
    if (check->State == TCheck::Running) check->State = TCheck::Cancelled;
    if (check->State != TCheck::Waiting) return;
    check->State = TCheck::Cancelled;
    TTurn* turn = check->Turn;
    turn->Checks.erase(check->Place);
    check->Turn = nullptr;
    --m_waitingChecks;
    if (turn->Checks.empty()) {
      // The turn leaves m_turns first, because erasing it from m_waiting destroys it and would
      // leave a dangling pointer in the list.
      m_turns.remove(turn);
      m_waiting.erase(turn->Address);
    }
    dropped = std::move(check->Done);
  }
  Count("dropped");
}

// The time until which an address is held, or 0 if it is not; m_lock must be held. With the
// default limits the 5th failure holds for 250 ms, the 6th for 500, the 10th for 8000, and from
// the 11th on the 10000 ms cap applies.
std::int64_t TProxyGate::HeldUntil(const std::string& address, std::int64_t now) const {
  const auto found = m_failingByAddress.find(address);
  if (found == m_failingByAddress.end()) return 0;
  const TFailures& failures = *found->second;
  if (failures.Count < m_limits.FreeFailures || now - failures.Last > m_limits.FailuresForgottenMs) return 0;
  // The bound on the shift keeps the product far from overflow: 250 << 20 is about 262 million.
  const unsigned doublings = std::min(failures.Count - m_limits.FreeFailures, 20u);
  return failures.Last + std::min(m_limits.FirstHoldMs << doublings, m_limits.LongestHoldMs);
}

// The list runs from the newest failure to the oldest, so the loop can stop at the first entry
// that is recent enough once the size fits.
void TProxyGate::Forget(std::int64_t now) {
  while (!m_failing.empty() &&
         (now - m_failing.back().Last > m_limits.FailuresForgottenMs || m_failing.size() > m_limits.FailingAddresses)) {
    m_failingByAddress.erase(m_failing.back().Address);
    m_failing.pop_back();
  }
}

// One success wipes the address's failures; a failure moves it to the front of the list. m_lock
// must be held.
void TProxyGate::Record(const std::string& address, bool allowed, std::int64_t now) {
  const auto found = m_failingByAddress.find(address);
  if (allowed) {
    if (found != m_failingByAddress.end()) {
      m_failing.erase(found->second);
      m_failingByAddress.erase(found);
    }
  } else if (found != m_failingByAddress.end()) {
    TFailures& failures = *found->second;
    if (now - failures.Last > m_limits.FailuresForgottenMs) failures.Count = 0;
    ++failures.Count;
    failures.Last = now;
    // Splicing moves the node without invalidating its iterator, so the one stored in
    // m_failingByAddress stays good.
    m_failing.splice(m_failing.begin(), m_failing, found->second);
  } else {
    m_failing.push_front(TFailures{address, 1, now});
    m_failingByAddress.emplace(address, m_failing.begin());
  }
  // The least recently failed go first: each failure forgets at most
  // what the ones before it added.
  Forget(now);
}

void TProxyGate::RunOne() {
  std::unique_lock<Threads::TMutex> lock(m_lock);
  if (m_stopping || m_turns.empty()) return;
  TTurn* turn = m_turns.front();
  // Taking an address from the front and putting it back at the end shares out the threads. With
  // checks A1, A2, A3 and B1 waiting, they start in the order A1, B1, A2, A3.
  m_turns.pop_front();
  std::shared_ptr<TCheck> check = std::move(turn->Checks.front());
  turn->Checks.pop_front();
  --m_waitingChecks;
  // A copy, since the turn may be destroyed just below while the address is still needed for
  // Record.
  const std::string address = turn->Address;
  if (turn->Checks.empty())
    m_waiting.erase(address);
  else
    m_turns.push_back(turn);
  check->Turn = nullptr;
  check->State = TCheck::Running;

  TGateOutcome outcome;
  std::int64_t now = NowMs();
  if (HeldUntil(address, now) > now) {
    // Held back since it came: refused without a hash, as a new one would be.
    outcome.HeldBack = true;
    outcome.User = m_users ? KnownUser(m_users->Users.get(), check->Header) : std::string();
  } else {
    // Judged against the users file in force when it is decided: one set
    // while its hash ran makes it run again.
    for (;;) {
      // State, accounts and generation are read together under the lock; the shared pointers then
      // keep the first two alive while the hash runs unlocked.
      const std::shared_ptr<TUsersState> users = m_users;
      // The accounts themselves: a users file set meanwhile takes them from the state.
      const std::shared_ptr<const TProxyUsers> accounts = users ? users->Users : nullptr;
      const unsigned long generation = m_generation;
      if (!users) {
        outcome = TGateOutcome{true, false, false, ""};
        break;
      }
      lock.unlock();
      outcome = TGateOutcome{};
      const std::optional<TBasicCredentials> credentials = ReadBasicCredentials(check->Header);
      if (credentials) {
        outcome.Allowed = accounts->Verify(credentials->User, credentials->Password);
        if (accounts->Knows(credentials->User)) outcome.User = credentials->User;
      }
      const std::string key = outcome.Allowed ? users->Key.Of(check->Header) : std::string();
      lock.lock();
      // The lock is held again here, so going round reads the new users consistently. Once the
      // gate is stopping nothing is hashed again, and Stop waits for no more than the hash under
      // way.
      if (generation != m_generation && !m_stopping) continue;
      if (!key.empty() && m_limits.Remembered > 0) {
        TUsersState::TShard& shard = users->ShardOf(key);
        // The default 4096 over 16 shards gives 256 entries each; a limit below 16 would divide to
        // 0, so each shard may hold at least one.
        const std::size_t bound = std::max<std::size_t>(1, m_limits.Remembered / users->Shards.size());
        std::lock_guard<Threads::TMutex> remembered(shard.Lock);
        auto& table = shard.Remembered;
        now = NowMs();
        if (table.size() >= bound)
          for (auto it = table.begin(); it != table.end();) it = it->second.Until <= now ? table.erase(it) : std::next(it);
        // If dropping the expired entries freed nothing, an arbitrary one makes room. Its owner
        // only pays for another hash.
        if (table.size() >= bound && !table.empty()) table.erase(table.begin());
        table[key] = {outcome.User, now + m_limits.RememberedMs};
      }
      Record(address, outcome.Allowed, NowMs());
      break;
    }
  }
  // Read before the state is overwritten, or a cancelled check would have its callback called.
  const bool cancelled = check->State == TCheck::Cancelled;
  check->State = TCheck::Decided;
  std::function<void(TGateOutcome)> done = std::move(check->Done);
  lock.unlock();
  Count(outcome.Stopped ? nullptr : outcome.HeldBack ? "held_back" : outcome.Allowed ? "allowed" : "refused");
  if (!cancelled && done) done(std::move(outcome));
}

void TProxyGate::Count(const char* outcome) {
  if (m_metrics && outcome) m_metrics->CountCheck(outcome);
}

// Gathers the waiting callbacks under the lock and calls them after it is released. A second call
// returns at once, without waiting for the join of the first.
void TProxyGate::Stop() {
  std::vector<std::function<void(TGateOutcome)>> waiting;
  {
    std::lock_guard<Threads::TMutex> lock(m_lock);
    if (m_stopping) return;
    m_stopping = true;
    for (TTurn* turn : m_turns)
      for (const std::shared_ptr<TCheck>& check : turn->Checks) {
        check->State = TCheck::Decided;
        check->Turn = nullptr;
        waiting.push_back(std::move(check->Done));
      }
    m_turns.clear();
    m_waiting.clear();
    m_waitingChecks = 0;
  }
  for (auto& done : waiting) {
    TGateOutcome outcome;
    outcome.Stopped = true;
    if (done) done(outcome);
  }
  // Tasks still in the pool see m_stopping and return, so this waits only for checks already
  // running.
  m_threads->join();
}

std::size_t TProxyGate::FailingAddresses() const {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  return m_failing.size();
}

std::size_t TProxyGate::Waiting() const {
  std::lock_guard<Threads::TMutex> lock(m_lock);
  return m_waitingChecks;
}

}  // namespace RateService
