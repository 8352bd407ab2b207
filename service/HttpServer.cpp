#include "service/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace RateService {
namespace {

constexpr unsigned ConnectionTimeoutSeconds = 15;
constexpr unsigned MaxConnections = 1000;
constexpr std::size_t ConnectionMemory = 16 * 1024;  // bounds the request line and headers
constexpr int ListenBacklog = 512;

// One thread per processor, two to eight.
unsigned PoolSize() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors < 2 ? 2 : processors > 8 ? 8 : processors;
}

// What is known of one request, from its first line to its end.
struct TRequestRecord {
  std::string Target;  // exactly as in the request line
  std::string Line;
  unsigned Status = 0;
  std::size_t Bytes = 0;
  std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
};

void* RequestStarted(void*, const char* uri, MHD_Connection*) {
  auto* record = new TRequestRecord;
  record->Target = uri ? uri : "";
  return record;
}

void RequestEnded(void* answerContext, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  auto* record = static_cast<TRequestRecord*>(*context);
  if (!record) return;
  if (TMetrics* metrics = static_cast<const TAnswerContext*>(answerContext)->Metrics; metrics && record->Status != 0)
    metrics->CountRequest(record->Status,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - record->Arrived).count());
  char peer[INET6_ADDRSTRLEN] = "-";
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, peer, sizeof peer);
    else if (address->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, peer, sizeof peer);
  }
  // Credentials travel in a header, which is never logged; an absolute
  // target that carries a user and password of its own is logged without them.
  std::string line = record->Line.empty() ? record->Target : record->Line;
  const std::size_t scheme = line.find("://");
  if (scheme != std::string::npos) {
    const std::size_t at = line.find('@', scheme), end = line.find_first_of("/ ?", scheme + 3);
    if (at != std::string::npos && (end == std::string::npos || at < end)) line.replace(scheme + 3, at - scheme - 3, "...");
  }
  std::fprintf(stderr, "%s \"%s\" %u %zu\n", peer, line.c_str(), record->Status, record->Bytes);
  delete record;
  *context = nullptr;
}

MHD_Result Respond(MHD_Connection* connection, TRequestRecord* record, const TAnswer& answer) {
  const std::string& body = *answer.Body;
  MHD_Response* response = MHD_create_response_from_buffer(body.size(), (void*)body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  if (answer.AskForCredentials)
    MHD_add_response_header(response, MHD_HTTP_HEADER_PROXY_AUTHENTICATE,
                            (std::string("Basic realm=\"") + ProxyRealm + "\"").c_str());
  record->Status = (unsigned)answer.Status;
  record->Bytes = body.size();
  const MHD_Result queued = MHD_queue_response(connection, (unsigned)answer.Status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result HandleRequest(void* answerContext, MHD_Connection* connection, const char*, const char* method,
                         const char* version, const char*, size_t* uploadSize, void** context) {
  auto* record = static_cast<TRequestRecord*>(*context);
  if (!record) return MHD_NO;
  if (record->Status != 0) {  // the reply is queued; a request body is read and dropped
    *uploadSize = 0;
    return MHD_YES;
  }
  record->Line = std::string(method) + " " + record->Target + " " + version;
  const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Proxy-Authorization");
  const TAnswer answer =
      Answer(*static_cast<const TAnswerContext*>(answerContext), method, record->Target,
             authorization ? std::optional<std::string>(authorization) : std::nullopt);
  *uploadSize = 0;
  return Respond(connection, record, answer);
}

}  // namespace

TResult<TListenAddress> ReadListenAddress(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    return Failure("'" + text + "' is not HOST:PORT");
  std::string host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
    return Failure("'" + port + "' is not a port number (0 to 65535)");
  TListenAddress address;
  address.Host = host;
  address.Port = static_cast<unsigned>(std::stoul(port));
  return address;
}

TResult<std::string> THttpServer::Start(const TListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.Port);
  const int lookup = getaddrinfo(address.Host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) return Failure("cannot listen on " + address.Host + ":" + port + ": " + gai_strerror(lookup));
  int reason = 0;
  for (addrinfo* candidate = found; candidate && m_socket < 0; candidate = candidate->ai_next) {
    const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) {
      reason = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen(fd, ListenBacklog) != 0) {
      reason = errno;
      ::close(fd);
      continue;
    }
    m_socket = fd;
  }
  freeaddrinfo(found);
  if (m_socket < 0)
    return Failure("cannot listen on " + address.Host + ":" + port + ": " + std::strerror(reason) +
                   (reason == EADDRINUSE ? " (another program listens there)"
                    : reason == EACCES   ? " (ports below 1024 need privileges)"
                                         : ""));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
  char host[INET6_ADDRSTRLEN] = "";
  unsigned boundPort = 0;
  std::string bound;
  if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    boundPort = ntohs(v6->sin6_port);
    bound = std::string("[") + host + "]:" + std::to_string(boundPort);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    boundPort = ntohs(v4->sin_port);
    bound = std::string(host) + ":" + std::to_string(boundPort);
  }

  // The callbacks get the answer context (read only, shared by every
  // thread of the pool) as their first argument.
  m_daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &HandleRequest, const_cast<TAnswerContext*>(&m_context),
      MHD_OPTION_LISTEN_SOCKET, (MHD_socket)m_socket, MHD_OPTION_THREAD_POOL_SIZE, PoolSize(),
      MHD_OPTION_CONNECTION_TIMEOUT, ConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, MaxConnections,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory, MHD_OPTION_URI_LOG_CALLBACK, &RequestStarted, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &RequestEnded, const_cast<TAnswerContext*>(&m_context), MHD_OPTION_END);
  if (!m_daemon) {
    ::close(m_socket);
    m_socket = -1;
    return Failure("cannot start the HTTP server on " + bound);
  }
  m_socket = -1;  // the daemon owns it now and closes it when it stops
  return bound;
}

void THttpServer::Stop() {
  if (m_daemon) {
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
  }
  if (m_socket >= 0) {
    ::close(m_socket);
    m_socket = -1;
  }
}

}  // namespace RateService
