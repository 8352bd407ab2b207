// A stop ends a fetch that waits for a silent upstream at once, and every
// fetch after it before it starts: a real loopback listener that takes the
// connection and never answers. Both builds: the stop wakes libcurl's wait
// on Windows as on Linux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/nmhttp/Socket.h"
#include "service/sources/Fetch.h"

using namespace RateService;
using TClock = std::chrono::steady_clock;

namespace {

// Listens on a free loopback port; takes connections only when asked.
class TSilentServer {
 public:
  TSilentServer() {
    std::uint16_t port = 0;
    m_listener = Socket::TSocket(Socket::Listen("127.0.0.1", 0, 8, port));
    m_port = port;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/daily.xml"; }
  // Waits up to timeoutMs for a connection and keeps it open, silent.
  bool Take(int timeoutMs) {
    if (!m_listener.Valid() || Socket::WaitReadable(m_listener.Handle(), timeoutMs) != Socket::TStatus::Done)
      return false;
    Socket::TSocket client(Socket::Accept(m_listener.Handle()));
    if (!client.Valid()) return false;
    m_clients.push_back(std::move(client));
    return true;
  }

 private:
  Socket::TSocketLibrary m_library;
  Socket::TSocket m_listener;
  int m_port = 0;
  std::vector<Socket::TSocket> m_clients;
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
  const TResult<TFetched, TFetchError> file = Fetch("never-read.xml", {}, Patient(stop));
  ASSERT_FALSE(file);
  EXPECT_THAT(file.Message(), ::testing::HasSubstr(FetchStoppedText));
}
