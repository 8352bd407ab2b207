// A scripted HTTP server on 127.0.0.1 for one connection at a time: it
// records the exact request bytes (up to the empty line), then plays its
// script of replies, pauses and hang-ups.
#ifndef TARVOPALM_TESTS_LOOPBACKSERVER_H
#define TARVOPALM_TESTS_LOOPBACKSERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/nmhttp/Socket.h"

struct TServerStep {
  enum TKind { SendBytes, PauseMs, HoldOpen, ResetConnection } Kind;
  std::string Data;
  int Ms = 0;
};

inline TServerStep Send(std::string data) { return {TServerStep::SendBytes, std::move(data), 0}; }
inline TServerStep Pause(int ms) { return {TServerStep::PauseMs, {}, ms}; }
// Keeps the connection open, silent, until the client leaves or the server stops.
inline TServerStep Hold() { return {TServerStep::HoldOpen, {}, 0}; }
// Breaks the connection off with a reset.
inline TServerStep Reset() { return {TServerStep::ResetConnection, {}, 0}; }
// The bytes of `data` one at a time, `ms` apart.
inline std::vector<TServerStep> Trickle(const std::string& data, int ms) {
  std::vector<TServerStep> steps;
  for (char c : data) {
    steps.push_back({TServerStep::SendBytes, std::string(1, c), 0});
    steps.push_back({TServerStep::PauseMs, {}, ms});
  }
  return steps;
}

class TLoopbackServer {
public:
  // Port 0 takes a free port.
  explicit TLoopbackServer(std::vector<TServerStep> script, uint16_t port = 0);
  ~TLoopbackServer();

  uint16_t Port() const { return m_port; }
  std::string Url(const std::string& pathAndQuery) const;
  // The request bytes of the latest connection; waits for them (a minute at most).
  std::string Request();
  int Connections() const { return m_connections.load(); }

private:
  void Serve();
  // True when the script ends the connection with a reset.
  bool Play(Socket::THandle client);

  std::vector<TServerStep> m_script;
  Socket::TSocket m_listener;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_lock;
  std::condition_variable m_recorded;
  std::string m_request;
  bool m_haveRequest = false;
  std::thread m_thread;
};

// A reply with a status line, optional Content-Length and a body.
std::string HttpReply(const std::string& statusLine, const std::string& body, bool withLength = true);

// A listener that accepts nothing and whose backlog is full, so a further
// connect hangs until the client gives up.
class TFullListener {
public:
  TFullListener();
  uint16_t Port() const { return m_port; }

private:
  Socket::TSocket m_listener;
  std::vector<Socket::TSocket> m_fillers;
  uint16_t m_port = 0;
};

// A loopback port that nobody listens on: bound, then closed.
uint16_t ClosedPort();

// Whether a connection broken off with a reset shows as one at the other
// end here (Wine's sockets may end it in order instead).
bool ResetsReachThePeer();

#endif
