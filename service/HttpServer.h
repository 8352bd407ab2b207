// The service's HTTP server: Boost.Beast's parser over Boost.Asio's loop
// and timers, on a pool of threads. It accepts on the listening socket,
// admits each connection to the connection table (ConnectionTable.h), and
// serves it request after request (HttpSession.h); on top of the protocol
// sit the service's own rules: the checks of a request (RequestCheck.h),
// who may ask (ProxyGate.h), the answer (RateAnswer.h), the request log
// (RequestLog.h) and the metrics.
#ifndef TARVOPALM_SERVICE_HTTPSERVER_H
#define TARVOPALM_SERVICE_HTTPSERVER_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/ConnectionTable.h"
#include "service/ProxyGate.h"
#include "service/RateAnswer.h"

namespace RateService {

struct TListenAddress {
  std::string Host = "127.0.0.1";
  unsigned Port = 8765;
};

// HOST:PORT ([v6]:PORT for IPv6).
TResult<TListenAddress> ReadListenAddress(const std::string& text);

struct TServerSettings {
  TConnectionLimits Connections;
  std::int64_t DrainMs = 5000;  // how long a stop waits for the answers under way
  // The addresses of proxies (as the service writes addresses: dotted
  // IPv4, short IPv6) whose requests name their client: the last address
  // of X-Forwarded-For.
  std::set<std::string> TrustedProxies;
};

class THttpServer {
 public:
  // gate: who may ask; the server stops it when it stops.
  THttpServer(TAnswerContext context, TProxyGate& gate, TServerSettings settings = {});
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Listens and starts serving; the value is the address actually listened
  // on (HOST:PORT), the error says why it cannot (address in use, not
  // allowed, ...).
  TResult<std::string> Start(const TListenAddress& address);
  // Starts serving on listening sockets the service manager made and
  // passed (their descriptors or handles, each bound and listening); the
  // value is the addresses they listen on, the error names a socket that
  // is not one to serve on. The sockets stay the manager's: the server
  // changes nothing of them that would outlast it.
  TResult<std::string> StartOn(const std::vector<std::intptr_t>& sockets);
  // Whether the server listens on address (once started): its host as an
  // address or a name it stands for, and its port.
  bool ListensOn(const TListenAddress& address);
  // Stops taking connections, then stops. Of a socket the server listens
  // on itself, the connections already made are accepted, then it closes
  // (later ones are refused); a socket the manager passed is left with
  // what waits on it, for the service's next start. Closes the connections
  // idle, lets the requests under way be answered (at most DrainMs), then
  // stops.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};

}  // namespace RateService

#endif
