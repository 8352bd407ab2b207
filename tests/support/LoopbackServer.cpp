/*
 * Plays scripted HTTP exchanges over real loopback sockets, and supplies ports where a connect
 * stalls or finds no listener. The constructor listens before it starts the thread, so a test can
 * connect as soon as the object exists. That thread takes one client at a time, records its
 * request under the lock, wakes a waiting Request, then runs the script from its first step for
 * each connection. Its waits are short so that the destructor's stop flag is soon seen.
 */
#include "support/LoopbackServer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/nmhttp/HostLookup.h"

using Socket::TStatus;

TLoopbackServer::TLoopbackServer(std::vector<TServerStep> script, uint16_t port) : m_script(std::move(script)) {
  if (!Socket::Startup()) throw std::runtime_error("no sockets");
  m_listener.Reset(Socket::Listen("127.0.0.1", port, 8, m_port));
  if (!m_listener.Valid()) throw std::runtime_error("cannot listen on loopback");
  m_thread = std::thread([this] { Serve(); });
}

// The flag must be set before the join, since Serve leaves its loop only when it sees m_stop.
TLoopbackServer::~TLoopbackServer() {
  m_stop = true;
  m_thread.join();
}

std::string TLoopbackServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::string TLoopbackServer::Request() {
  std::unique_lock<std::mutex> hold(m_lock);
  // The predicate is checked before waiting, so a request already recorded returns at once; if
  // none comes by the deadline, the result is empty.
  m_recorded.wait_for(hold, TestWait::Deadline, [this] { return m_haveRequest; });
  return m_request;
}

void TLoopbackServer::Serve() {
  while (!m_stop) {
    if (Socket::WaitReadable(m_listener.Handle(), 20) != TStatus::Done) continue;
    Socket::TSocket client(Socket::Accept(m_listener.Handle()));
    if (!client.Valid()) continue;
    ++m_connections;
    // Release gives up the wrapper's ownership, because CloseWithReset takes over the raw handle.
    if (Play(client.Handle())) Socket::CloseWithReset(client.Release());
  }
}

bool TLoopbackServer::Play(Socket::THandle client) {
  std::string request;
  char block[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A request may arrive in pieces, so blocks are gathered until the empty line. After five
  // seconds, a close or an error, whatever came is recorded and the script still runs.
  while (request.find("\r\n\r\n") == std::string::npos && !m_stop &&
         std::chrono::steady_clock::now() < deadline) {
    if (Socket::WaitReadable(client, 20) != TStatus::Done) continue;
    std::size_t received = 0;
    TStatus result = Socket::Receive(client, block, sizeof block, received);
    if (result == TStatus::Done) request.append(block, received);
    else if (result != TStatus::WouldBlock) break;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_request = request;
    m_haveRequest = true;
  }
  m_recorded.notify_all();

  for (const TServerStep& step : m_script) {
    if (step.Kind == TServerStep::SendBytes) {
      std::size_t offset = 0;
      while (offset < step.Data.size() && !m_stop) {
        std::size_t sent = 0;
        // A send may take only part of the data: if 4096 of 10000 bytes go, the next call starts
        // at offset 4096 with 5904 left.
        TStatus result = Socket::Send(client, step.Data.data() + offset, step.Data.size() - offset, sent);
        if (result == TStatus::Done) offset += sent;
        else if (result == TStatus::WouldBlock) Socket::WaitWritable(client, 20);
        else return false;  // the client has gone
      }
    } else if (step.Kind == TServerStep::PauseMs) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.Ms);
      while (!m_stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (step.Kind == TServerStep::ResetConnection) {
      return true;
    } else {
      // Input is read and discarded, because the client's leaving shows only as a Closed or Failed
      // receive.
      while (!m_stop) {
        if (Socket::WaitReadable(client, 20) != TStatus::Done) continue;
        std::size_t received = 0;
        TStatus result = Socket::Receive(client, block, sizeof block, received);
        if (result == TStatus::Closed || result == TStatus::Failed) return false;
      }
    }
  }
  return false;
}

std::string HttpReply(const std::string& statusLine, const std::string& body, bool withLength) {
  std::string reply = statusLine + "\r\nContent-Type: text/plain\r\n";
  // A body of "abc" gives Content-Length: 3; without the header, the client can tell the body's
  // end only by the connection closing.
  if (withLength) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return reply + "\r\n" + body;
}

TFullListener::TFullListener() {
  if (!Socket::Startup()) throw std::runtime_error("no sockets");
  m_listener.Reset(Socket::Listen("127.0.0.1", 0, 0, m_port));
  if (!m_listener.Valid()) throw std::runtime_error("cannot listen on loopback");
  const auto found = HostLookup::LookUpHost("127.0.0.1", m_port, 1000);
  if (!found) throw std::runtime_error(found.Message());
  const std::vector<Socket::TAddress>& addresses = found.Value();
  // Fill the accept queue: connects that complete take its places; once
  // one stays pending, the queue is full.
  for (int i = 0; i < 16; ++i) {
    TStatus result;
    Socket::TSocket filler(Socket::StartConnect(addresses.at(0), result));
    // A connect still pending after 100 ms marks the queue as full. This socket is kept with the
    // completed ones, so that their places stay taken while the object lives.
    if (result == TStatus::WouldBlock && Socket::WaitWritable(filler.Handle(), 100) == TStatus::TimedOut) {
      m_fillers.push_back(std::move(filler));
      break;
    }
    m_fillers.push_back(std::move(filler));
  }
}

uint16_t ClosedPort() {
  uint16_t port = 0;
  Socket::TSocket probe(Socket::Listen("127.0.0.1", 0, 1, port));
  return port;
}

bool ResetsReachThePeer() {
  // The static initialiser makes the trial connection once, on the first call; later calls reuse
  // its answer.
  static const bool reaches = [] {
    uint16_t port = 0;
    Socket::TSocket listener(Socket::Listen("127.0.0.1", 0, 1, port));
    const auto found = HostLookup::LookUpHost("127.0.0.1", port, 1000);
    if (!found) return false;
    const std::vector<Socket::TAddress>& addresses = found.Value();
    TStatus result;
    Socket::TSocket client(Socket::StartConnect(addresses.at(0), result));
    if (result == TStatus::WouldBlock && Socket::WaitWritable(client.Handle(), 1000) == TStatus::Done)
      result = Socket::ConnectOutcome(client.Handle());
    if (result != TStatus::Done || Socket::WaitReadable(listener.Handle(), 1000) != TStatus::Done) return false;
    Socket::CloseWithReset(Socket::Accept(listener.Handle()));
    char byte;
    std::size_t received = 0;
    for (int i = 0; i < 100; ++i) {
      if (Socket::WaitReadable(client.Handle(), 1000) != TStatus::Done) return false;
      result = Socket::Receive(client.Handle(), &byte, 1, received);
      if (result != TStatus::WouldBlock) break;
    }
    // Failed means the reset arrived as an error; an orderly end would give another status, and so
    // false.
    return result == TStatus::Failed;
  }();
  return reaches;
}
