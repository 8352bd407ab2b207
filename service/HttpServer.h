// The service's HTTP server: libmicrohttpd with a pool of threads on a
// listening socket of our own, bounded in request size, connections and
// time. One log line per request goes to standard error.
#pragma once

#include <string>

#include "service/RateRequest.h"

struct MHD_Daemon;

namespace RateService {

struct TListenAddress {
  std::string Host = "127.0.0.1";
  unsigned Port = 8765;
};

// Parses HOST:PORT ([v6]:PORT for IPv6); false and a reason when it is not one.
bool ReadListenAddress(const std::string& text, TListenAddress& address, std::string& error);

class THttpServer {
 public:
  explicit THttpServer(TAnswerContext context) : Context(std::move(context)) {}
  ~THttpServer() { Stop(); }
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Listens and starts serving; false and a reason (address in use, not
  // allowed, ...) when it cannot. bound is the address actually listened on.
  bool Start(const TListenAddress& address, std::string& bound, std::string& error);
  void Stop();

  const TAnswerContext Context;

 private:
  MHD_Daemon* Daemon = nullptr;
  int Socket = -1;
};

}  // namespace RateService
