// The service's HTTP server: libmicrohttpd with a pool of threads on a
// listening socket of our own, bounded in request size, connections and
// time. One log line per request goes to standard error.
#ifndef TARVOPALM_SERVICE_HTTPSERVER_H
#define TARVOPALM_SERVICE_HTTPSERVER_H

#include <string>

#include "platform/base/Result.h"
#include "service/RateRequest.h"

struct MHD_Daemon;

namespace RateService {

struct TListenAddress {
  std::string Host = "127.0.0.1";
  unsigned Port = 8765;
};

// HOST:PORT ([v6]:PORT for IPv6).
TResult<TListenAddress> ReadListenAddress(const std::string& text);

class THttpServer {
 public:
  explicit THttpServer(TAnswerContext context) : m_context(std::move(context)) {}
  ~THttpServer() { Stop(); }
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Listens and starts serving; the value is the address actually listened
  // on (HOST:PORT), the error says why it cannot (address in use, not
  // allowed, ...).
  TResult<std::string> Start(const TListenAddress& address);
  void Stop();

 private:
  const TAnswerContext m_context;
  MHD_Daemon* m_daemon = nullptr;
  int m_socket = -1;
};

}  // namespace RateService

#endif
