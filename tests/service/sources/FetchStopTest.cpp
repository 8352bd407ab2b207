// A stop ends a fetch that waits for a silent upstream at once, and every
// fetch after it before it starts: a real loopback listener that takes the
// connection and never answers.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "service/sources/Fetch.h"

using namespace RateService;
using TClock = std::chrono::steady_clock;

namespace {

// Listens on a free loopback port; takes connections only when asked.
class TSilentServer {
 public:
  TSilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_fd, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~TSilentServer() {
    for (int client : m_clients) ::close(client);
    ::close(m_fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/daily.xml"; }
  // Waits up to timeoutMs for a connection and keeps it open, silent.
  bool Take(int timeoutMs) {
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return false;
    m_clients.push_back(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    return true;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_clients;
};

TFetchOptions Patient(const TFetchStop& stop) {
  TFetchOptions options;
  options.TimeoutSeconds = 120;
  options.Stop = &stop;
  return options;
}

}  // namespace

TEST(FetchStop, EndsAWaitingFetchAtOnceAndRefusesLaterOnes) {
  TSilentServer upstream;
  TFetchStop stop;
  auto fetching = std::async(std::launch::async, [&] { return Fetch(upstream.Url(), {}, Patient(stop)); });
  ASSERT_TRUE(upstream.Take(30000)) << "the fetch never connected";
  // Connected, its request sent: now it waits for a reply that never comes.
  EXPECT_EQ(fetching.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  const TClock::time_point stopped = TClock::now();
  stop.Stop();
  // Far below the fetch's own 120 s, with room for a loaded machine.
  ASSERT_EQ(fetching.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - stopped);
  const TResult<TFetched, TFetchError> ended = fetching.get();
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.Message(), ::testing::HasSubstr(FetchStoppedText));
  EXPECT_THAT(ended.Message(), ::testing::HasSubstr(upstream.Url()));
  RecordProperty("stop_to_end_ms", std::to_string(took.count()));

  // Later fetches, over the network or from a file, do not start.
  const TResult<TFetched, TFetchError> later = Fetch(upstream.Url(), {}, Patient(stop));
  ASSERT_FALSE(later);
  EXPECT_THAT(later.Message(), ::testing::HasSubstr(FetchStoppedText));
  EXPECT_FALSE(upstream.Take(300)) << "a fetch after the stop connected";
  const TResult<TFetched, TFetchError> file = Fetch("/dev/null", {}, Patient(stop));
  ASSERT_FALSE(file);
  EXPECT_THAT(file.Message(), ::testing::HasSubstr(FetchStoppedText));
}
