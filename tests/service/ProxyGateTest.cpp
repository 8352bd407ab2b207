/*
 * Drives a password gate from both its ends: CheckAtOnce, which answers when it needs no hash and
 * otherwise returns nothing, and CheckLater, which gives its outcome to a callback. The callbacks
 * collect in TOutcomes under a lock, so a test waits for a number of outcomes before it reads
 * them. Where the order in the queue matters, a test allows one hash thread, sets a users file
 * with the slow user, and calls Occupy before it queues the checks it is about. The limits passed
 * to a gate make holds and forgetting testable without waiting for time to pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "service/ConnectionTable.h"
#include "service/Metrics.h"
#include "service/ProxyGate.h"
#include "support/BasicCredentials.h"
#include "support/Eventually.h"

using namespace RateService;

namespace {

// SHA-256 crypt of "right" with the salt "saltsalt" (crypt(3), as htpasswd -2 writes it).
const char* AliceLine = "alice:$5$saltsalt$1aZ4x5UIV44zvNqrzDnvxkgrN1oqaxnEleT36Cwe2L9\n";
// SHA-256 crypt of "pw".
const char* CarolLine = "carol:$5$saltsalt$0rl.MZtoLLPP3X0Rdl8riRnphIcAXJY27/aOAyK2hB5\n";
// SHA-512 crypt of "slow" with 999,999 rounds: a check that takes a tenth
// of a second or more, while the test does what it needs the gate busy for.
const char* SlowLine =
    "slow:$6$rounds=999999$slowslowslow$eigJVINgT2M5Ct2ACFt5PfyBybqtUY7EqZUCCznrZH8DF0jtEIO2mMps4vfDNthT0ytgRgLNvWoZ."
    "RqHho1fY1\n";

// Each call overwrites the same file. The stream is a temporary, flushed and closed at the end of
// its statement, so Load reads the whole text.
std::shared_ptr<const TProxyUsers> Users(const std::string& text) {
  const char* root = std::getenv("TARVO_TEST_TMP");
  const std::filesystem::path path = std::filesystem::path(root ? root : "/tmp") / "gate-users";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  auto users = TProxyUsers::Load(path.string());
  EXPECT_TRUE(users) << users.Message();
  return std::make_shared<TProxyUsers>(std::move(users).Value());
}

// The outcomes of checks, in the order they were given.
struct TOutcomes {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::pair<std::string, TGateOutcome>> Done;
  // The callback keeps a bare pointer to this object. Tests often declare it after the gate, so it
  // is destroyed first: wait for each outcome not cancelled before the test ends. Notifying under
  // the lock keeps a waiter from returning, and destroying Changed, before notify_all is done.
  std::function<void(TGateOutcome)> For(const std::string& name) {
    return [this, name](TGateOutcome outcome) {
      std::lock_guard<std::mutex> lock(Lock);
      Done.emplace_back(name, std::move(outcome));
      Changed.notify_all();
    };
  }
  // The count is of all outcomes since construction, not of new ones. The assertion returns from
  // this helper only; the test itself goes on after a timeout.
  void WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(Lock);
    ASSERT_TRUE(Changed.wait_for(lock, TestWait::Deadline, [&] { return Done.size() >= count; }))
        << Done.size() << " of " << count;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(Lock);
    return Done.size();
  }
  // The index of the first outcome of that name, or the number of outcomes when there is none, so
  // a check never answered has a place equal to Count().
  std::size_t Place(const std::string& name) {
    std::lock_guard<std::mutex> lock(Lock);
    for (std::size_t i = 0; i < Done.size(); ++i)
      if (Done[i].first == name) return i;
    return Done.size();
  }
  TGateOutcome Of(const std::string& name) {
    std::lock_guard<std::mutex> lock(Lock);
    for (const auto& [done, outcome] : Done)
      if (done == name) return outcome;
    ADD_FAILURE() << "no outcome for " << name;
    return {};
  }
};

// The gate's one hash thread busy with the slow user's check.
void Occupy(TProxyGate& gate, TOutcomes& outcomes) {
  // The slow check is the only one queued, so Waiting() falling to 0 means a hash thread has taken
  // it. With HashThreads at 1, what is queued next stays queued until that hash ends.
  gate.CheckLater("192.0.2.200", Basic("slow:slow"), outcomes.For("slow"));
  ASSERT_TRUE(TestWait::Eventually("the slow check to run", [&] { return gate.Waiting() == 0; }));
}

// The sample's value as text, cut between the key and the line's end: a line ending in "} 2" gives
// "2". A missing sample gives "none", which equals no expected number.
std::string Metric(const TMetrics& metrics, const std::string& outcome) {
  const std::string text = metrics.Text({}, "", 0);
  const std::string key = "rate_service_password_checks_total{outcome=\"" + outcome + "\"} ";
  const std::size_t at = text.find(key);
  return at == std::string::npos ? "none" : text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

}  // namespace

TEST(ProxyGate, RemembersWhatVerifiedUntilTheUsersFileChanges) {
  TProxyGate gate;
  EXPECT_TRUE(gate.CheckAtOnce(std::nullopt)->Allowed);  // no users file: everyone
  gate.SetUsers(Users(AliceLine));
  // A missing header or another scheme is decided without a hash: there is an outcome, and it
  // refuses. Below, the optional itself is tested, and empty means undecided, not refused.
  EXPECT_FALSE(gate.CheckAtOnce(std::nullopt)->Allowed);
  EXPECT_FALSE(gate.CheckAtOnce(std::string("Digest x"))->Allowed);
  const std::string right = Basic("alice:right"), wrong = Basic("alice:wrong");
  EXPECT_FALSE(gate.CheckAtOnce(right));  // needs a hash

  TOutcomes outcomes;
  gate.CheckLater("192.0.2.1", right, outcomes.For("right"));
  gate.CheckLater("192.0.2.1", wrong, outcomes.For("wrong"));
  outcomes.WaitFor(2);
  EXPECT_TRUE(outcomes.Of("right").Allowed);
  EXPECT_EQ(outcomes.Of("right").User, "alice");
  EXPECT_FALSE(outcomes.Of("wrong").Allowed);
  EXPECT_EQ(outcomes.Of("wrong").User, "alice");  // a known user is named

  const std::optional<TGateOutcome> remembered = gate.CheckAtOnce(right);
  ASSERT_TRUE(remembered);
  EXPECT_TRUE(remembered->Allowed);
  EXPECT_EQ(remembered->User, "alice");
  EXPECT_FALSE(gate.CheckAtOnce(wrong));  // a failure is never remembered
  // The text is the same but the users object is new, and that alone must empty what was
  // remembered.
  gate.SetUsers(Users(AliceLine));
  EXPECT_FALSE(gate.CheckAtOnce(right));
}

TEST(ProxyGate, ForgetsAfterItsTimeAndBeyondItsBound) {
  TGateLimits limits;
  limits.RememberedMs = 0;
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine));
  TOutcomes outcomes;
  gate.CheckLater("a", Basic("alice:right"), outcomes.For("right"));
  outcomes.WaitFor(1);
  EXPECT_FALSE(gate.CheckAtOnce(Basic("alice:right")));

  limits.RememberedMs = 60000;
  limits.Remembered = 16;  // one in each shard of the table
  TProxyGate small(limits);
  small.SetUsers(Users(AliceLine));
  // The same credentials spelt 40 ways ("Basic", "bASIC", more blanks): a
  // header of its own each.
  std::vector<std::string> spellings;
  // The low five bits of i choose the capitals and i / 32 adds a blank: 1 gives "Basic" with one
  // blank, 33 gives "Basic" with two. So the 40 texts differ while the credentials stay the same.
  for (unsigned i = 0; i < 40; ++i) {
    std::string scheme = "basic";
    for (unsigned c = 0; c < 5; ++c)
      if (i >> c & 1) scheme[c] = (char)(scheme[c] - 'a' + 'A');
    spellings.push_back(scheme + std::string(1 + i / 32, ' ') + Basic("alice:right").substr(6));
  }
  for (const std::string& spelling : spellings) {
    // One check at a time, so that the last spelling is also the last one verified, as the final
    // expectation needs. The count starts above 0 because the first gate's outcome is in it.
    const std::size_t before = outcomes.Count();
    small.CheckLater("a", spelling, outcomes.For(spelling));
    outcomes.WaitFor(before + 1);
  }
  std::size_t remembered = 0;
  for (const std::string& spelling : spellings) remembered += small.CheckAtOnce(spelling) ? 1 : 0;
  // An upper bound only, since the 40 headers need not reach each of the shards.
  EXPECT_LE(remembered, 16u);
  EXPECT_TRUE(small.CheckAtOnce(spellings.back()));  // the latest is
}

TEST(ProxyGate, TakesTheAddressesInTurn) {
  TGateLimits limits;
  limits.HashThreads = 1;
  // High enough that the flood's eight failures start no hold; held back checks would be answered
  // at once and not take their turn in the queue.
  limits.FreeFailures = 100;
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine + std::string(SlowLine)));
  TOutcomes outcomes;
  Occupy(gate, outcomes);
  // A flood of wrong passwords from one address, then one right one from another.
  for (int i = 0; i < 8; ++i) gate.CheckLater("192.0.2.66", Basic("alice:wrong"), outcomes.For("flood"));
  gate.CheckLater("192.0.2.1", Basic("alice:right"), outcomes.For("conduit"));
  outcomes.WaitFor(10);
  // After the slow one it waited for one of the flood's checks, not for all eight.
  EXPECT_LE(outcomes.Place("conduit"), 2u);
  EXPECT_TRUE(outcomes.Of("conduit").Allowed);
}

TEST(ProxyGate, RefusesAHeldBackAddressAtOnceAndAVerifiedHeaderWaitsForNothing) {
  TGateLimits limits;
  limits.FreeFailures = 2;
  limits.FirstHoldMs = limits.LongestHoldMs = 60 * 60 * 1000;  // an hour: nothing here may wait for it
  TMetrics metrics;
  TProxyGate gate(limits, &metrics);
  gate.SetUsers(Users(AliceLine));
  TOutcomes outcomes;
  gate.CheckLater("192.0.2.1", Basic("alice:right"), outcomes.For("verified"));
  outcomes.WaitFor(1);
  for (int i = 0; i < 2; ++i) gate.CheckLater("192.0.2.1", Basic("alice:wrong"), outcomes.For("failure"));
  // The hold begins only once both failures are decided, so the next check must not be given
  // before. The second failure uses up the free ones but is itself still an ordinary refusal.
  outcomes.WaitFor(3);
  // Read without the lock: the three checks given have all been answered, so no callback can be
  // adding to Done.
  EXPECT_FALSE(outcomes.Done[2].second.HeldBack);

  // Held back: refused before CheckLater returns, without a hash; a right
  // password too, unless it verified lately.
  gate.CheckLater("192.0.2.1", Basic("alice:wrong"), outcomes.For("held"));
  // No WaitFor here on purpose: the count right after the call shows that the callback ran inside
  // CheckLater.
  EXPECT_EQ(outcomes.Count(), 4u);
  // The lower-case scheme makes this another header than the one remembered, so the right password
  // meets the hold.
  gate.CheckLater("192.0.2.1", "basic " + Basic("alice:right").substr(6), outcomes.For("held right"));
  EXPECT_EQ(outcomes.Count(), 5u);
  for (const std::string name : {"held", "held right"}) {
    EXPECT_FALSE(outcomes.Of(name).Allowed) << name;
    EXPECT_TRUE(outcomes.Of(name).HeldBack) << name;
    EXPECT_EQ(outcomes.Of(name).User, "alice") << name;
  }
  const std::optional<TGateOutcome> remembered = gate.CheckAtOnce(Basic("alice:right"));
  ASSERT_TRUE(remembered);
  EXPECT_TRUE(remembered->Allowed);
  // Another address is checked as before.
  gate.CheckLater("192.0.2.2", Basic("alice:wrong"), outcomes.For("elsewhere"));
  outcomes.WaitFor(6);
  EXPECT_FALSE(outcomes.Of("elsewhere").HeldBack);
  // The two held back are counted apart from the three refused, which are the two failures and
  // "elsewhere". The remembered answer adds nothing to the one allowed.
  EXPECT_EQ(Metric(metrics, "held_back"), "2");
  EXPECT_EQ(Metric(metrics, "refused"), "3");
  EXPECT_EQ(Metric(metrics, "allowed"), "1");
}

TEST(ProxyGate, DropsACheckWhoseClientHasGone) {
  TGateLimits limits;
  limits.HashThreads = 1;
  TMetrics metrics;
  TProxyGate gate(limits, &metrics);
  gate.SetUsers(Users(AliceLine + std::string(SlowLine)));
  TOutcomes outcomes;
  Occupy(gate, outcomes);
  const auto gone = gate.CheckLater("192.0.2.1", Basic("alice:wrong"), outcomes.For("gone"));
  // The slow check is already running and so not counted; the one waiting is "gone".
  EXPECT_EQ(gate.Waiting(), 1u);
  gate.Cancel(gone);
  EXPECT_EQ(gate.Waiting(), 0u);
  gate.Cancel(gone);  // once is enough
  gate.CheckLater("192.0.2.1", Basic("alice:right"), outcomes.For("after"));
  outcomes.WaitFor(2);
  // Directly after the slow check: had the cancelled one been hashed, it would have taken this
  // place.
  EXPECT_EQ(outcomes.Place("after"), 1u);
  EXPECT_EQ(outcomes.Place("gone"), outcomes.Count());  // never answered
  EXPECT_EQ(Metric(metrics, "dropped"), "1");
  EXPECT_EQ(Metric(metrics, "refused"), "0");
}

TEST(ProxyGate, AUsersFileSetMeanwhileJudgesTheChecksNotYetDecided) {
  TGateLimits limits;
  limits.HashThreads = 1;
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine + std::string(SlowLine)));
  // Loaded before the gate is occupied, so that writing and reading the file takes none of the
  // slow check's time.
  const std::shared_ptr<const TProxyUsers> withCarol = Users(AliceLine + std::string(SlowLine) + CarolLine);
  TOutcomes outcomes;
  Occupy(gate, outcomes);
  // Carol is not in the users file in force when these are queued; they can pass only if judged by
  // the one set later.
  for (int i = 0; i < 3; ++i) gate.CheckLater("192.0.2.1", Basic("carol:pw"), outcomes.For("carol"));
  gate.CheckLater("192.0.2.2", Basic("alice:right"), outcomes.For("alice"));
  gate.SetUsers(withCarol);  // while the slow check's hash runs
  outcomes.WaitFor(5);
  for (const auto& [name, outcome] : outcomes.Done) EXPECT_TRUE(outcome.Allowed) << name;
}

TEST(ProxyGate, BoundsTheFailingAddressesForgettingTheLeastRecent) {
  TGateLimits limits;
  limits.FreeFailures = 1;
  limits.FirstHoldMs = limits.LongestHoldMs = 60 * 60 * 1000;
  limits.FailingAddresses = 3;
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine));
  TOutcomes outcomes;
  // Each failure is awaited before the next, which fixes their order: with room for three, the
  // fourth address pushes out the first.
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
    const std::size_t before = outcomes.Count();
    gate.CheckLater(address, Basic("alice:wrong"), outcomes.For(address));
    outcomes.WaitFor(before + 1);
  }
  EXPECT_EQ(gate.FailingAddresses(), 3u);
  gate.CheckLater("192.0.2.4", Basic("alice:wrong"), outcomes.For("still held"));
  // The first address is checked afresh and fails again, so it is recorded once more and another
  // makes room: the number stays at three.
  gate.CheckLater("192.0.2.1", Basic("alice:wrong"), outcomes.For("forgotten"));
  outcomes.WaitFor(6);
  EXPECT_TRUE(outcomes.Of("still held").HeldBack);
  EXPECT_FALSE(outcomes.Of("forgotten").HeldBack);
  EXPECT_EQ(gate.FailingAddresses(), 3u);
}

TEST(ProxyGate, AStopAnswersTheChecksStillWaiting) {
  TGateLimits limits;
  limits.HashThreads = 1;
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine + std::string(SlowLine)));
  TOutcomes outcomes;
  Occupy(gate, outcomes);
  gate.CheckLater("a", Basic("alice:right"), outcomes.For("waiting"));
  gate.Stop();  // the slow check's hash finishes first
  outcomes.WaitFor(2);
  EXPECT_TRUE(outcomes.Of("slow").Allowed);
  // Stopped tells a check that was never judged from a refused password, though Allowed is false
  // in both.
  EXPECT_TRUE(outcomes.Of("waiting").Stopped);
  EXPECT_FALSE(outcomes.Of("waiting").Allowed);
  // A check given after the stop still gets its outcome, so a caller is not left waiting.
  gate.CheckLater("a", Basic("alice:right"), outcomes.For("late"));
  outcomes.WaitFor(3);
  EXPECT_TRUE(outcomes.Of("late").Stopped);
}
