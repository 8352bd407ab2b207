#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "service/ConnectionTable.h"

using namespace RateService;

namespace {

// Connections that note when the table shuts them down.
class TConnections {
 public:
  // The connection admitted to table from address at now (nullptr: refused).
  TConnection* Admit(TConnectionTable& table, const std::string& address, std::int64_t now,
                     TConnectionTable::TAdmission expected = TConnectionTable::TAdmission::Admitted,
                     bool bounded = true) {
    auto connection = std::make_unique<TConnection>();
    connection->Address = address;
    TConnection* held = connection.get();
    connection->Close = [this, held] { m_shut.insert(held); };
    TConnection* admitted = nullptr;
    EXPECT_EQ(table.Admit(std::move(connection), now, admitted, bounded), expected) << address;
    return admitted;
  }
  bool ShutDown(const TConnection* connection) const { return m_shut.count(connection) != 0; }
  // An admitted connection whose request is being answered.
  static void Answering(TConnection* connection) { ASSERT_TRUE(TConnectionTable::BeginAnswer(*connection)); }

 private:
  std::set<const TConnection*> m_shut;
};

TConnectionLimits Limits(std::size_t total, std::size_t perAddress) {
  TConnectionLimits limits;
  limits.Total = total;
  limits.PerAddress = perAddress;
  return limits;
}

}  // namespace

TEST(ConnectionTable, BoundsTheConnectionsOfOneAddress) {
  TConnectionTable table(Limits(10, 2));
  TConnections connections;
  TConnection* first = connections.Admit(table, "192.0.2.1", 0);
  connections.Admit(table, "192.0.2.1", 0);
  connections.Admit(table, "192.0.2.1", 0, TConnectionTable::TAdmission::AddressFull);
  connections.Admit(table, "192.0.2.2", 0);
  table.Remove(first);
  table.Remove(first);  // forgotten already: nothing happens
  connections.Admit(table, "192.0.2.1", 0);
  EXPECT_EQ(table.Size(), 3u);
  TConnectionTable unbounded(Limits(10, 0));
  for (int i = 0; i < 5; ++i) connections.Admit(unbounded, "192.0.2.1", 0);
}

TEST(ConnectionTable, CountsAProxysConnectionsForTheClientsItsRequestsName) {
  TConnectionTable table(Limits(10, 2));
  TConnections connections;
  // The proxy's own address is not held to the bound ...
  TConnection* a = connections.Admit(table, "127.0.0.1", 0, TConnectionTable::TAdmission::Admitted, false);
  TConnection* b = connections.Admit(table, "127.0.0.1", 0, TConnectionTable::TAdmission::Admitted, false);
  TConnection* c = connections.Admit(table, "127.0.0.1", 0, TConnectionTable::TAdmission::Admitted, false);
  // ... the clients its requests name are.
  EXPECT_TRUE(table.Rebind(*a, "192.0.2.7"));
  EXPECT_TRUE(table.Rebind(*b, "192.0.2.7"));
  EXPECT_FALSE(table.Rebind(*c, "192.0.2.7"));
  EXPECT_EQ(c->Address, "127.0.0.1");
  EXPECT_TRUE(table.Rebind(*c, "192.0.2.8"));
  connections.Admit(table, "192.0.2.7", 0, TConnectionTable::TAdmission::AddressFull);
  // A kept connection's next request may name another client.
  EXPECT_TRUE(table.Rebind(*a, "192.0.2.8"));
  connections.Admit(table, "192.0.2.7", 0);
  EXPECT_TRUE(table.Rebind(*a, "192.0.2.8"));  // the same: nothing changes
  EXPECT_FALSE(table.Rebind(*b, "192.0.2.8"));
}

TEST(ConnectionTable, WhenFullClosesTheLongestWaitingButNeverOneBeingAnswered) {
  TConnectionTable table(Limits(3, 0));
  TConnections connections;
  TConnection* oldest = connections.Admit(table, "a", 1);
  TConnection* answered = connections.Admit(table, "b", 0);  // the oldest of all, but being answered
  TConnection* idle = connections.Admit(table, "c", 2);
  TConnections::Answering(answered);
  TConnection* newest = connections.Admit(table, "d", 3);
  EXPECT_TRUE(connections.ShutDown(oldest));
  EXPECT_EQ(oldest->Phase.load(), TPhase::Closing);
  EXPECT_FALSE(connections.ShutDown(answered));
  EXPECT_FALSE(connections.ShutDown(idle));
  // A connection being closed keeps its place until its owner removes it, but not its room.
  connections.Admit(table, "e", 4);
  EXPECT_TRUE(connections.ShutDown(idle));
  EXPECT_FALSE(connections.ShutDown(newest));
  EXPECT_EQ(table.TakeEvicted(), 2u);
  EXPECT_EQ(table.TakeEvicted(), 0u);
  // A connection shut down is never answered.
  EXPECT_FALSE(TConnectionTable::BeginAnswer(*idle));
  // Nothing left to close: every other connection is being answered.
  TConnections::Answering(newest);
  table.Remove(oldest);
  table.Remove(idle);
  TConnection* last = connections.Admit(table, "f", 6);
  TConnections::Answering(last);
  connections.Admit(table, "g", 7, TConnectionTable::TAdmission::Full);
  // Once an answer is sent the connection waits, and may make room again.
  TConnectionTable::EndAnswer(*last, 8);
  connections.Admit(table, "h", 9);
  EXPECT_TRUE(connections.ShutDown(last));
}

TEST(ConnectionTable, MakesRoomFromTheAddressThatHoldsTheMost) {
  TConnectionTable table(Limits(3, 0));
  TConnections connections;
  TConnection* alone = connections.Admit(table, "192.0.2.1", 0);  // the oldest, but alone
  TConnection* flood = connections.Admit(table, "192.0.2.66", 1);
  TConnection* later = connections.Admit(table, "192.0.2.66", 2);
  connections.Admit(table, "192.0.2.2", 3);
  EXPECT_TRUE(connections.ShutDown(flood));
  EXPECT_FALSE(connections.ShutDown(alone));
  EXPECT_FALSE(connections.ShutDown(later));
}

TEST(ConnectionTable, AStopClosesTheWaitingFirstThenAllButTheAnswersThenEverything) {
  TConnectionTable table(Limits(10, 0));
  TConnections connections;
  TConnection* head = connections.Admit(table, "a", 0);  // its first request still coming
  TConnection* waiting = connections.Admit(table, "b", 0);
  TConnections::Answering(waiting);
  TConnectionTable::EndAnswer(*waiting, 5);
  TConnection* answering = connections.Admit(table, "c", 0);
  TConnections::Answering(answering);
  EXPECT_EQ(table.Busy(), 1u);

  EXPECT_EQ(table.CloseWaiting(), 1u);
  EXPECT_TRUE(connections.ShutDown(waiting));
  EXPECT_FALSE(connections.ShutDown(head));
  EXPECT_EQ(table.CloseAllButAnswering(), 1u);
  EXPECT_TRUE(connections.ShutDown(head));
  EXPECT_FALSE(connections.ShutDown(answering));
  table.CutAll();
  EXPECT_TRUE(connections.ShutDown(answering));
  EXPECT_EQ(table.Size(), 3u);  // until their owners remove them
}
