// The service manager's side under systemd: the sockets a socket unit
// passes, and the notifications of a Type=notify unit, on real sockets.
#include "service/ServiceManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace RateService;

// A datagram socket bound where NOTIFY_SOCKET names it, as systemd's is.
class TNotifySocket {
 public:
  explicit TNotifySocket(bool abstract) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const std::string name = (abstract ? "@" : ::testing::TempDir()) + "notify-" + std::to_string(::getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (abstract) address.sun_path[0] = '\0';
    else ::unlink(name.c_str());
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    timeval wait{60, 0};  // a deadline for a datagram that never comes
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    if (!abstract) m_path = name;
  }
  ~TNotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  bool Bound() const { return m_bound; }
  std::string Next() {
    char buffer[512];
    const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    return got < 0 ? "(nothing)" : std::string(buffer, (std::size_t)got);
  }

 private:
  int m_fd = -1;
  bool m_bound = false;
  std::string m_path;
};

TEST(ServiceManager, NotifiesAFileOrAnAbstractSocket) {
  for (const bool abstract : {false, true}) {
    TNotifySocket manager(abstract);
    ASSERT_TRUE(manager.Bound());
    ServiceManager::NotifyReady();
    ServiceManager::NotifyStatus("12 days held\n2024-06-14 current");
    ServiceManager::NotifyStopping();
    EXPECT_EQ(manager.Next(), "READY=1") << abstract;
    EXPECT_EQ(manager.Next(), "STATUS=12 days held 2024-06-14 current") << abstract;
    EXPECT_EQ(manager.Next(), "STOPPING=1") << abstract;
  }
}

TEST(ServiceManager, WithoutAManagerANotificationDoesNothing) {
  ::unsetenv("NOTIFY_SOCKET");
  ServiceManager::NotifyReady();
  ::setenv("NOTIFY_SOCKET", "relative/path", 1);
  ServiceManager::NotifyReady();
  ::setenv("NOTIFY_SOCKET", ("/" + std::string(200, 'x')).c_str(), 1);
  ServiceManager::NotifyReady();
  ::unsetenv("NOTIFY_SOCKET");
}

// Descriptors 3 and 4 as systemd passes them: what this process had there
// is put back afterwards.
class PassedSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int fd : {3, 4}) m_saved[fd - 3] = ::dup(fd);
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(m_listener, 4), 0);
    const int datagram = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::dup2(m_listener, 3), 3);
    ASSERT_EQ(::dup2(datagram, 4), 4);
    ::close(datagram);
  }
  void TearDown() override {
    ::close(m_listener);
    for (int fd : {3, 4}) {
      if (m_saved[fd - 3] >= 0) {
        ::dup2(m_saved[fd - 3], fd);
        ::close(m_saved[fd - 3]);
      } else {
        ::close(fd);
      }
    }
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
  }
  int m_listener = -1;
  int m_saved[2] = {-1, -1};
};

TEST_F(PassedSockets, TakesTheListeningOnesOnceForThisProcessAlone) {
  ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
  ::setenv("LISTEN_FDS", "2", 1);
  ::setenv("LISTEN_FDNAMES", "rates:other", 1);
  // The datagram socket at 4 is none to serve on.
  EXPECT_EQ(ServiceManager::TakeListeningSockets(), std::vector<ServiceManager::TNativeSocket>{3});
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_TRUE(ServiceManager::TakeListeningSockets().empty()) << "taken once";

  const std::pair<std::string, std::string> others[] = {
      {std::to_string(::getpid() + 1), "1"},  // another process's
      {std::to_string(::getpid()), "0"},
      {std::to_string(::getpid()), "one"},
      {"", "1"},
  };
  for (const auto& [pid, count] : others) {
    ::setenv("LISTEN_PID", pid.c_str(), 1);
    ::setenv("LISTEN_FDS", count.c_str(), 1);
    EXPECT_TRUE(ServiceManager::TakeListeningSockets().empty()) << pid << " " << count;
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  }
}

}  // namespace
