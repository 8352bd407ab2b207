#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "service/ConnectionTable.h"

using namespace RateService;

namespace {

// Connections over socket pairs: the table holds one end, the test reads
// the other to see whether the table shut it down.
class TPairs {
 public:
  ~TPairs() {
    for (const int fd : m_fds) ::close(fd);
  }
  // The held end, admitted to table from address at now (nullptr: refused).
  TConnection* Admit(TConnectionTable& table, const std::string& address, std::int64_t now,
                     TConnectionTable::TAdmission expected = TConnectionTable::TAdmission::Admitted) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    m_fds.push_back(pair[0]);
    m_fds.push_back(pair[1]);
    auto connection = std::make_unique<TConnection>();
    connection->Fd = pair[0];
    connection->Address = address;
    TConnection* admitted = nullptr;
    EXPECT_EQ(table.Admit(std::move(connection), now, admitted), expected) << address;
    m_peers[admitted] = pair[1];
    return admitted;
  }
  // Whether the table shut the connection down: its peer sees the end.
  bool ShutDown(TConnection* connection) {
    char byte;
    return ::recv(m_peers.at(connection), &byte, 1, 0) == 0;
  }

 private:
  std::vector<int> m_fds;
  std::map<TConnection*, int> m_peers;
};

TConnectionLimits Limits(std::size_t total, std::size_t perAddress) {
  TConnectionLimits limits;
  limits.Total = total;
  limits.PerAddress = perAddress;
  limits.HeadMs = 100;
  limits.IdleMs = 50;
  return limits;
}

}  // namespace

TEST(ConnectionTable, BoundsTheConnectionsOfOneAddress) {
  TConnectionTable table(Limits(10, 2));
  TPairs pairs;
  TConnection* first = pairs.Admit(table, "192.0.2.1", 0);
  pairs.Admit(table, "192.0.2.1", 0);
  pairs.Admit(table, "192.0.2.1", 0, TConnectionTable::TAdmission::AddressFull);
  pairs.Admit(table, "192.0.2.2", 0);
  table.Remove(first->Fd, first);
  pairs.Admit(table, "192.0.2.1", 0);
  EXPECT_EQ(table.Size(), 3u);
  TConnectionTable unbounded(Limits(10, 0));
  for (int i = 0; i < 5; ++i) pairs.Admit(unbounded, "192.0.2.1", 0);
}

TEST(ConnectionTable, WhenFullClosesTheLongestWaitingButNeverOneBeingAnswered) {
  TConnectionTable table(Limits(3, 0));
  TPairs pairs;
  TConnection* oldest = pairs.Admit(table, "a", 1);
  TConnection* answered = pairs.Admit(table, "b", 0);  // the oldest of all, but being answered
  TConnection* idle = pairs.Admit(table, "c", 2);
  TConnectionTable::Hand(*answered, 0);
  ASSERT_TRUE(TConnectionTable::BeginAnswer(*answered));
  TConnection* newest = pairs.Admit(table, "d", 3);
  EXPECT_TRUE(pairs.ShutDown(oldest));
  EXPECT_EQ(oldest->Phase.load(), TPhase::Closing);
  EXPECT_FALSE(pairs.ShutDown(answered));
  EXPECT_FALSE(pairs.ShutDown(idle));
  // A connection being closed keeps its socket, but not its room.
  pairs.Admit(table, "e", 4);
  EXPECT_TRUE(pairs.ShutDown(idle));
  EXPECT_FALSE(pairs.ShutDown(newest));
  EXPECT_EQ(table.TakeEvicted(), 2u);
  // A connection shut down is never answered.
  EXPECT_FALSE(TConnectionTable::BeginAnswer(*idle));
  // Nothing left to close: every other connection is being answered.
  for (TConnection* busy : {newest}) {
    TConnectionTable::Hand(*busy, 5);
    ASSERT_TRUE(TConnectionTable::BeginAnswer(*busy));
  }
  table.Remove(oldest->Fd, oldest);
  table.Remove(idle->Fd, idle);
  TConnection* last = pairs.Admit(table, "f", 6);
  TConnectionTable::Hand(*last, 6);
  ASSERT_TRUE(TConnectionTable::BeginAnswer(*last));
  pairs.Admit(table, "g", 7, TConnectionTable::TAdmission::Full);
}

TEST(ConnectionTable, MakesRoomFromTheAddressThatHoldsTheMost) {
  TConnectionTable table(Limits(3, 0));
  TPairs pairs;
  TConnection* alone = pairs.Admit(table, "192.0.2.1", 0);  // the oldest, but alone
  TConnection* flood = pairs.Admit(table, "192.0.2.66", 1);
  TConnection* later = pairs.Admit(table, "192.0.2.66", 2);
  pairs.Admit(table, "192.0.2.2", 3);
  EXPECT_TRUE(pairs.ShutDown(flood));
  EXPECT_FALSE(pairs.ShutDown(alone));
  EXPECT_FALSE(pairs.ShutDown(later));
}

TEST(ConnectionTable, SweepClosesOverdueHeadsAndIdleConnectionsAndAllButAnswersWhenDraining) {
  TConnectionTable table(Limits(10, 0));
  TPairs pairs;
  TConnection* head = pairs.Admit(table, "a", 0);
  TConnection* handed = pairs.Admit(table, "b", 0);
  TConnectionTable::Hand(*handed, 0);
  TConnection* kept = pairs.Admit(table, "c", 0);
  TConnectionTable::Hand(*kept, 0);
  ASSERT_TRUE(TConnectionTable::BeginAnswer(*kept));
  TConnectionTable::EndAnswer(*kept, 60);  // idle since 60
  TConnection* answering = pairs.Admit(table, "d", 0);
  TConnectionTable::Hand(*answering, 0);
  ASSERT_TRUE(TConnectionTable::BeginAnswer(*answering));

  EXPECT_EQ(table.Sweep(99, false), 0u);
  EXPECT_EQ(table.Sweep(100, false), 2u);  // the head, and the handed one the library never took up
  EXPECT_TRUE(pairs.ShutDown(head));
  EXPECT_TRUE(pairs.ShutDown(handed));
  EXPECT_EQ(table.Sweep(109, false), 0u);
  EXPECT_EQ(table.Sweep(110, false), 1u);
  EXPECT_TRUE(pairs.ShutDown(kept));
  EXPECT_FALSE(pairs.ShutDown(answering));

  TConnection* fresh = pairs.Admit(table, "e", 200);
  TConnection* fresher = pairs.Admit(table, "f", 200);
  TConnectionTable::Hand(*fresher, 200);
  EXPECT_EQ(table.Sweep(201, true), 1u);  // the head; a request handed over is answered
  EXPECT_TRUE(pairs.ShutDown(fresh));
  EXPECT_FALSE(pairs.ShutDown(fresher));
  EXPECT_EQ(table.Busy(), 2u);
}
