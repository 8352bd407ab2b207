// The service's HTTP server, behind a front door of our own on the
// listening socket. The front door accepts, keeps the connection bounds
// (TConnectionTable), and waits for each new connection's request head;
// what it refuses it answers itself, as plain text. A request that ends
// its connection (HTTP/1.0, the conduit's, or "Connection: close") goes to
// libmicrohttpd, with a pool of threads, once its head has come whole and
// is one the service takes. A connection that an HTTP/1.1 client keeps is
// served by the front door itself, request after request: the library
// reads a kept connection's later requests on its own, with no way to look
// at them first, and answers those it cannot parse in HTML of its own, so
// every request of a kept connection is checked here as the first is.
// One log line per request (RequestLog.h).
#ifndef TARVOPALM_SERVICE_HTTPSERVER_H
#define TARVOPALM_SERVICE_HTTPSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/Result.h"
#include "service/ConnectionTable.h"
#include "service/ProxyGate.h"
#include "service/RateAnswer.h"
#include "service/RequestHead.h"

struct MHD_Daemon;

namespace RateService {

struct TListenAddress {
  std::string Host = "127.0.0.1";
  unsigned Port = 8765;
};

// HOST:PORT ([v6]:PORT for IPv6).
TResult<TListenAddress> ReadListenAddress(const std::string& text);

struct TServerLimits {
  TConnectionLimits Connections;
  std::int64_t DrainMs = 5000;  // how long a stop waits for the answers under way
};

class THttpServer {
 public:
  // gate: who may ask; the server stops it when it stops.
  THttpServer(TAnswerContext context, TProxyGate& gate, TServerLimits limits = {})
      : m_context(std::move(context)), m_gate(gate), m_limits(limits) {}
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Listens and starts serving; the value is the address actually listened
  // on (HOST:PORT), the error says why it cannot (address in use, not
  // allowed, ...).
  TResult<std::string> Start(const TListenAddress& address);
  // Stops taking connections (those not yet accepted are refused), closes
  // those idle or still sending their head, lets the answers under way
  // finish (at most DrainMs), then stops.
  void Stop();

  // For the library's callbacks.
  struct TCallbacks;

 private:
  // One loop of the front door: a thread with an epoll set of its own,
  // accepting from the shared listening socket.
  struct TKept;
  struct TDoor {
    int Epoll = -1;
    std::thread Thread;
    // Its own: connections whose head it waits for, and those it serves,
    // all in its epoll set.
    std::unordered_set<TConnection*> Heads;
    std::unordered_map<TConnection*, std::unique_ptr<TKept>> Kept;
    bool Accepting = true, AcceptPending = true;  // what came before the first look
    std::int64_t AcceptRetry = 0;
    // What other threads hand it: connections to serve, and the outcomes
    // of the credentials its requests wait for; Inbox (an eventfd) wakes it.
    int Inbox = -1;
    std::mutex InboxLock;
    std::vector<TConnection*> Arrivals;
    std::vector<std::pair<TKept*, TGateOutcome>> Checked;
    ~TDoor();
  };
  void RunFrontDoor(TDoor& door, bool first);
  void AcceptAll(TDoor& door, std::int64_t now);
  // Reads what has come of a new connection's head; ended: the client
  // sends no more.
  void LookAtHead(TDoor& door, TConnection& connection, bool ended);
  void WaitForHead(TDoor& door, TConnection& connection);
  void Hand(TDoor& door, TConnection& connection);
  void CloseHead(TDoor& door, TConnection& connection);
  // Kept connections: taken from the heads, served, closed.
  void Keep(TDoor& door, TConnection& connection);
  void Adopt(TDoor& door, TConnection& connection, bool inEpoll);
  void TakeInbox(TDoor& door);
  // Reads what came and answers what it can; false: the connection is gone.
  bool Serve(TDoor& door, TKept& kept);
  bool ReadIn(TKept& kept);
  void Begin(TDoor& door, TKept& kept, const TRequestHead& head);
  void Respond(TKept& kept, const TGateOutcome& outcome);
  bool Flush(TDoor& door, TKept& kept);
  void CloseKept(TDoor& door, TKept& kept);
  void SweepKept(TDoor& door, std::int64_t now);
  void LogRefusals(std::int64_t now);
  void Wake();

  const TAnswerContext m_context;
  TProxyGate& m_gate;
  TServerLimits m_limits;
  std::unique_ptr<TConnectionTable> m_table;
  MHD_Daemon* m_daemon = nullptr;
  int m_listen = -1, m_wake = -1;
  std::vector<std::unique_ptr<TDoor>> m_doors;
  std::atomic<bool> m_draining{false}, m_stopping{false};
  std::atomic<std::size_t> m_notAccepting{0};  // doors that took the listening socket out of their set
  std::atomic<std::size_t> m_refusedForAddress{0}, m_refusedForRoom{0};
  std::atomic<std::size_t> m_nextDoor{0};  // the door the next kept connection goes to
  std::size_t m_evicted = 0;
  std::int64_t m_refusalsLogged = 0;
};

}  // namespace RateService

#endif
