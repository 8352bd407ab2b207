/*
 * Decides whether a request's proxy credentials are good, keeping slow password checks off the
 * request's path. CheckAtOnce answers from a table of headers that passed lately; when it cannot
 * tell, the caller hands the header to CheckLater, which queues it by client address. The check
 * threads serve the addresses in turn, hold back those that failed too often, and store a success
 * where CheckAtOnce finds it. m_lock guards the queues, the turns and the failures, while each
 * users state has its own lock for its table. Stop answers what still waits and joins the threads.
 */
#include "service/ProxyGate.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <shared_mutex>
#include <unordered_map>

#include "service/ConnectionTable.h"

namespace RateService {

// HMAC-SHA-256 (RFC 2104) under a key of its own, with the inner and outer
// hashes' first blocks, which only the key sets, hashed once.
class TKeyedHash {
 public:
  TKeyedHash() {
    std::array<unsigned char, 64> block{};  // a 32-byte key, padded to SHA-256's block
    // Without randomness no key can be kept secret: nothing is remembered.
    m_usable = getrandom(block.data(), 32, 0) == 32;
    for (auto [context, pad] : {std::pair{&m_inner, 0x36}, std::pair{&m_outer, 0x5c}}) {
      std::array<unsigned char, 64> padded;
      // Key bytes past the 32nd are zero, so the rest of each block is the bare pad.
      for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = (unsigned char)(block[i] ^ pad);
      *context = EVP_MD_CTX_new();
      // One failed step leaves m_usable false for good, and Of then returns an empty string, which
      // callers take as "do not remember".
      m_usable = m_usable && *context && EVP_DigestInit_ex(*context, EVP_sha256(), nullptr) == 1 &&
                 EVP_DigestUpdate(*context, padded.data(), padded.size()) == 1;
    }
  }
  ~TKeyedHash() {
    EVP_MD_CTX_free(m_inner);
    EVP_MD_CTX_free(m_outer);
  }
  TKeyedHash(const TKeyedHash&) = delete;
  TKeyedHash& operator=(const TKeyedHash&) = delete;

  // Empty when it cannot be made.
  std::string Of(const std::string& text) const {
    if (!m_usable) return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char inner[EVP_MAX_MD_SIZE], outer[EVP_MAX_MD_SIZE];
    unsigned int innerLength = 0, outerLength = 0;
    // The prepared contexts are only copied, never updated, so several threads may call this at
    // once; each has its own working context, used first for the inner and then for the outer
    // hash.
    const bool made = context && EVP_MD_CTX_copy_ex(context, m_inner) == 1 &&
                      EVP_DigestUpdate(context, text.data(), text.size()) == 1 &&
                      EVP_DigestFinal_ex(context, inner, &innerLength) == 1 &&
                      EVP_MD_CTX_copy_ex(context, m_outer) == 1 && EVP_DigestUpdate(context, inner, innerLength) == 1 &&
                      EVP_DigestFinal_ex(context, outer, &outerLength) == 1;
    EVP_MD_CTX_free(context);
    return made ? std::string(reinterpret_cast<const char*>(outer), outerLength) : std::string();
  }

 private:
  EVP_MD_CTX* m_inner = nullptr;
  EVP_MD_CTX* m_outer = nullptr;
  bool m_usable = false;
};

// One users file's accounts with the headers that passed against them. Lock guards Remembered; Key
// does not change after construction and needs no lock. A new state has a new key and an empty
// table, so nothing accepted under old accounts carries over.
struct TProxyGate::TUsersState {
  std::shared_ptr<const TProxyUsers> Users;
  TKeyedHash Key;
  struct TRemembered {
    std::string User;
    std::int64_t Until = 0;
  };
  std::shared_mutex Lock;
  std::unordered_map<std::string, TRemembered> Remembered;  // by the header's keyed hash
};

TProxyGate::TProxyGate(TGateLimits limits) : m_limits(limits) {
  unsigned threads = m_limits.HashThreads;
  // Half the cores, at least one: 8 give 4, while 1, or an unknown count reported as 0, gives 1.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency() / 2);
  for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { RunChecks(); });
}

TProxyGate::~TProxyGate() { Stop(); }

void TProxyGate::SetUsers(std::shared_ptr<const TProxyUsers> users) {
  std::shared_ptr<TUsersState> state;
  if (users) {
    state = std::make_shared<TUsersState>();
    state->Users = std::move(users);
  }
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_users) {
    // The old state stays for the checks that hold it, but remembers nothing.
    std::unique_lock<std::shared_mutex> old(m_users->Lock);
    m_users->Remembered.clear();
    m_users->Users.reset();
  }
  // CheckAtOnce holds a bare pointer without a reference count, so a replaced state must not be
  // freed while the gate lives. What piles up with each reload is an emptied state.
  if (state) m_kept.push_back(state);
  m_current = state.get();
  m_users = std::move(state);
}

std::shared_ptr<const TProxyUsers> TProxyGate::Users() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_users ? m_users->Users : nullptr;
}

// Returns a verdict, or nullopt when the password must be hashed, which is CheckLater's part.
// Without users everything is allowed; a missing or malformed header is refused here and takes up
// no check thread.
std::optional<TGateOutcome> TProxyGate::CheckAtOnce(const std::optional<std::string>& header) {
  // Every request comes here: no lock of the gate's, no count of references.
  TUsersState* users = m_current.load(std::memory_order_acquire);
  if (!users) return TGateOutcome{true, false, ""};
  if (!header) return TGateOutcome{};
  const std::string key = users->Key.Of(*header);
  if (!key.empty()) {
    std::shared_lock<std::shared_mutex> lock(users->Lock);
    const auto found = users->Remembered.find(key);
    if (found != users->Remembered.end() && found->second.Until > NowMs())
      return TGateOutcome{true, false, found->second.User};
  }
  if (!ReadBasicCredentials(*header)) return TGateOutcome{};
  return std::nullopt;
}

void TProxyGate::CheckLater(const std::string& address, const std::string& header,
                            std::function<void(TGateOutcome)> done) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stopping || !m_users) {
    TGateOutcome outcome;
    outcome.Stopped = m_stopping;
    outcome.Allowed = !m_stopping;  // the users file was taken away meanwhile
    // done runs without the lock, so it may call the gate again.
    lock.unlock();
    done(outcome);
    return;
  }
  std::deque<TJob>& queue = m_waiting[address];
  // An address stands in m_turns exactly once while its queue holds jobs, however many there are.
  if (queue.empty()) m_turns.push_back(address);
  // The job takes the accounts as well as the state, because SetUsers empties the state's own
  // pointer while jobs may still wait.
  queue.push_back(TJob{header, std::move(done), m_users, m_users->Users});
  m_wake.notify_one();
}

// Needs m_lock. With FreeFailures 5 and FirstHoldMs 1000, the fifth failure holds for 1000 ms, the
// sixth for 2000 and the eighth for 8000, up to LongestHoldMs. The doublings stop at 20 to bound
// the shift.
std::int64_t TProxyGate::HeldUntil(const std::string& address) const {
  const auto found = m_failures.find(address);
  if (found == m_failures.end() || found->second.Count < m_limits.FreeFailures) return 0;
  const unsigned doublings = std::min(found->second.Count - m_limits.FreeFailures, 20u);
  return found->second.Last + std::min(m_limits.FirstHoldMs << doublings, m_limits.LongestHoldMs);
}

void TProxyGate::Record(const std::string& address, bool allowed, std::int64_t now) {
  if (allowed) {
    m_failures.erase(address);
    return;
  }
  TFailures& failures = m_failures[address];
  if (now - failures.Last > m_limits.FailuresForgottenMs) failures.Count = 0;
  ++failures.Count;
  failures.Last = now;
  // The addresses that failed long ago are forgotten, so that many
  // addresses cannot fill the memory.
  if (m_failures.size() > 10000)
    for (auto it = m_failures.begin(); it != m_failures.end();)
      it = now - it->second.Last > m_limits.FailuresForgottenMs ? m_failures.erase(it) : std::next(it);
}

void TProxyGate::RunChecks() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    if (m_stopping) return;
    // The first address in turn that is not held back.
    const std::int64_t now = NowMs();
    std::int64_t earliest = INT64_MAX;
    auto turn = m_turns.begin();
    for (; turn != m_turns.end(); ++turn) {
      const std::int64_t until = HeldUntil(*turn);
      if (until <= now) break;
      earliest = std::min(earliest, until);
    }
    if (turn == m_turns.end()) {
      // With no address waiting, only a notice can bring work; otherwise the thread sleeps at most
      // until the earliest hold ends. Both ways it looks again from the start, since the queues
      // may have changed.
      if (earliest == INT64_MAX)
        m_wake.wait(lock);
      else
        m_wake.wait_for(lock, std::chrono::milliseconds(earliest - now));
      continue;
    }
    // Copied, since erasing the turn destroys the string. An address with more jobs goes to the
    // back, so one busy client cannot keep the others waiting.
    const std::string address = *turn;
    m_turns.erase(turn);
    std::deque<TJob>& queue = m_waiting[address];
    TJob job = std::move(queue.front());
    queue.pop_front();
    if (queue.empty())
      m_waiting.erase(address);
    else
      m_turns.push_back(address);
    lock.unlock();

    TGateOutcome outcome;
    const std::optional<TBasicCredentials> credentials = ReadBasicCredentials(job.Header);
    if (credentials) {
      outcome.Allowed = job.Accounts->Verify(credentials->User, credentials->Password);
      // A known name is reported even when its password was wrong.
      if (job.Accounts->Knows(credentials->User)) outcome.User = credentials->User;
    }
    const std::string key = outcome.Allowed ? job.Users->Key.Of(job.Header) : std::string();
    if (!key.empty()) {
      const std::int64_t done = NowMs();
      std::unique_lock<std::shared_mutex> remembered(job.Users->Lock);
      auto& table = job.Users->Remembered;
      // A full table first loses its expired entries; if none had expired, an arbitrary one makes
      // room.
      if (table.size() >= m_limits.Remembered)
        for (auto it = table.begin(); it != table.end();) it = it->second.Until <= done ? table.erase(it) : std::next(it);
      if (table.size() >= m_limits.Remembered) table.erase(table.begin());
      table[key] = {outcome.User, done + m_limits.RememberedMs};
    }
    job.Done(outcome);

    lock.lock();
    Record(address, outcome.Allowed, NowMs());
    // Another thread may wait for this address's hold to pass.
    m_wake.notify_all();
  }
}

// A second call finds the containers empty and does nothing more. The threads are joined without
// the lock, which they need to finish, so checks under way still deliver their outcome. It must
// not run on a check thread, which would then join itself.
void TProxyGate::Stop() {
  std::map<std::string, std::deque<TJob>> waiting;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    waiting.swap(m_waiting);
    m_turns.clear();
    threads.swap(m_threads);
    m_wake.notify_all();
  }
  for (auto& [address, queue] : waiting)
    for (TJob& job : queue) {
      TGateOutcome outcome;
      outcome.Stopped = true;
      job.Done(outcome);
    }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace RateService
