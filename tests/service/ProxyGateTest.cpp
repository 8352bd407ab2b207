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
#include "service/ProxyGate.h"
#include "support/BasicCredentials.h"

using namespace RateService;

namespace {

// SHA-256 crypt of "right" with the salt "saltsalt" (crypt(3), as htpasswd -2 writes it).
const char* AliceLine = "alice:$5$saltsalt$1aZ4x5UIV44zvNqrzDnvxkgrN1oqaxnEleT36Cwe2L9\n";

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
  std::function<void(TGateOutcome)> For(const std::string& name) {
    return [this, name](TGateOutcome outcome) {
      std::lock_guard<std::mutex> lock(Lock);
      Done.emplace_back(name, std::move(outcome));
      Changed.notify_all();
    };
  }
  void WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(Lock);
    ASSERT_TRUE(Changed.wait_for(lock, std::chrono::seconds(60), [&] { return Done.size() >= count; }));
  }
  std::size_t Place(const std::string& name) {
    std::lock_guard<std::mutex> lock(Lock);
    for (std::size_t i = 0; i < Done.size(); ++i)
      if (Done[i].first == name) return i;
    return Done.size();
  }
};

}  // namespace

TEST(ProxyGate, RemembersWhatVerifiedUntilTheUsersFileChanges) {
  TProxyGate gate;
  EXPECT_TRUE(gate.CheckAtOnce(std::nullopt)->Allowed);  // no users file: everyone
  gate.SetUsers(Users(AliceLine));
  EXPECT_FALSE(gate.CheckAtOnce(std::nullopt)->Allowed);
  EXPECT_FALSE(gate.CheckAtOnce(std::string("Digest x"))->Allowed);
  const std::string right = Basic("alice:right"), wrong = Basic("alice:wrong");
  EXPECT_FALSE(gate.CheckAtOnce(right));  // needs a hash

  TOutcomes outcomes;
  gate.CheckLater("192.0.2.1", right, outcomes.For("right"));
  gate.CheckLater("192.0.2.1", wrong, outcomes.For("wrong"));
  outcomes.WaitFor(2);
  EXPECT_TRUE(outcomes.Done[outcomes.Place("right")].second.Allowed);
  EXPECT_EQ(outcomes.Done[outcomes.Place("right")].second.User, "alice");
  EXPECT_FALSE(outcomes.Done[outcomes.Place("wrong")].second.Allowed);
  EXPECT_EQ(outcomes.Done[outcomes.Place("wrong")].second.User, "alice");  // a known user is named

  const std::optional<TGateOutcome> remembered = gate.CheckAtOnce(right);
  ASSERT_TRUE(remembered);
  EXPECT_TRUE(remembered->Allowed);
  EXPECT_EQ(remembered->User, "alice");
  EXPECT_FALSE(gate.CheckAtOnce(wrong));  // a failure is never remembered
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
  limits.Remembered = 1;
  TProxyGate small(limits);
  small.SetUsers(Users(AliceLine));
  const std::string first = Basic("alice:right"), second = "basic " + first.substr(6);  // the same, spelt otherwise
  small.CheckLater("a", first, outcomes.For("first"));
  outcomes.WaitFor(2);
  small.CheckLater("a", second, outcomes.For("second"));
  outcomes.WaitFor(3);
  EXPECT_TRUE(small.CheckAtOnce(second));
  EXPECT_FALSE(small.CheckAtOnce(first));
}

TEST(ProxyGate, TakesTheAddressesInTurnAndHoldsBackOneThatKeepsFailing) {
  TGateLimits limits;
  limits.HashThreads = 1;
  limits.FreeFailures = 3;
  limits.FirstHoldMs = 400;
  limits.LongestHoldMs = 400;
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine));
  TOutcomes outcomes;
  // A flood of wrong passwords from one address, then one right one from another.
  for (int i = 0; i < 8; ++i) gate.CheckLater("192.0.2.66", Basic("alice:wrong"), outcomes.For("flood"));
  const std::int64_t asked = NowMs();
  gate.CheckLater("192.0.2.1", Basic("alice:right"), outcomes.For("conduit"));
  outcomes.WaitFor(9);
  // It waited for at most two of the flood's checks, not for all eight.
  EXPECT_LE(outcomes.Place("conduit"), 2u);
  // After three failures each further check of the flood waited its hold:
  // five of them, 400 ms or more each.
  EXPECT_GE(NowMs() - asked, 5 * 400);
}

TEST(ProxyGate, AStopAnswersTheChecksStillWaiting) {
  TGateLimits limits;
  limits.HashThreads = 1;
  limits.FreeFailures = 0;
  limits.FirstHoldMs = limits.LongestHoldMs = 60000;  // every check after a failure waits a minute
  TProxyGate gate(limits);
  gate.SetUsers(Users(AliceLine));
  TOutcomes outcomes;
  gate.CheckLater("a", Basic("alice:wrong"), outcomes.For("first"));
  outcomes.WaitFor(1);
  gate.CheckLater("a", Basic("alice:wrong"), outcomes.For("held"));
  gate.Stop();
  outcomes.WaitFor(2);
  EXPECT_TRUE(outcomes.Done[1].second.Stopped);
  EXPECT_FALSE(outcomes.Done[1].second.Allowed);
  gate.CheckLater("a", Basic("alice:right"), outcomes.For("late"));
  outcomes.WaitFor(3);
  EXPECT_TRUE(outcomes.Done[2].second.Stopped);
}
