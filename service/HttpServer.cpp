#include "service/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "service/Log.h"
#include "service/RequestHead.h"
#include "service/RequestLog.h"

namespace RateService {
namespace {

constexpr unsigned IdleTimeoutSeconds = 15;  // the library's own bound on a silent connection
// The library's room per connection: a head the front door takes and the
// answer's header lines fit in it.
constexpr std::size_t ConnectionMemory = MaxRequestHead + 8 * 1024;
constexpr int ListenBacklog = 512;
constexpr std::int64_t SweepMs = 100;
constexpr std::size_t AcceptsPerTurn = 256;  // then the heads waiting get their turn
constexpr std::int64_t RefusalSummaryMs = 10000;
// Descriptors kept for the store, the fetches and the log beside the connections.
constexpr rlim_t SpareDescriptors = 64;

// One thread per processor, two to eight.
unsigned PoolSize() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors < 2 ? 2 : processors > 8 ? 8 : processors;
}

// The front door's loops: one for every four of the library's threads.
unsigned FrontDoors() { return std::max(1u, PoolSize() / 4); }

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "-";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

// The connections the process can hold: the soft bound on open files is
// raised as far as they need, within the hard one.
std::size_t RoomForConnections(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = (rlim_t)wanted + SpareDescriptors;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed ? needed : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= needed) return wanted;
  return limit.rlim_cur > SpareDescriptors * 2 ? (std::size_t)(limit.rlim_cur - SpareDescriptors) : 16;
}

// An answer the front door gives itself, as the service's own look:
// HTTP/1.0, plain text, closed.
std::string PlainReply(unsigned status, const std::string& body) {
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  const char* reason = MHD_get_reason_phrase_for(status);
  return "HTTP/1.0 " + std::to_string(status) + " " + (reason ? reason : "") + "\r\nDate: " + date +
         "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

void SendBestEffort(int fd, const std::string& bytes) {
  // A fresh socket's send buffer takes a short answer whole; what it does
  // not take is not waited for.
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

// What is known of one request, from its first line to its end.
struct TRequestRecord {
  std::string Target;  // exactly as in the request line
  std::string Line;
  unsigned Status = 0;
  std::size_t Bytes = 0;
  enum { New, Checking, Checked, Answered } Step = New;
  TGateOutcome Outcome;
  TConnection* Connection = nullptr;
  std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
};

TConnection* ConnectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TConnection*>(info->socket_context) : nullptr;
}

}  // namespace

// The library's callbacks: plain functions with the server as closure.
struct THttpServer::TCallbacks {
  static void Notified(void* server, MHD_Connection* connection, void** socketContext,
                       MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<THttpServer*>(server);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socketContext = info ? self.m_table->Find(info->connect_fd) : nullptr;
    } else if (auto* held = static_cast<TConnection*>(*socketContext)) {
      // The library closes the socket after this: the descriptor is still ours to forget.
      self.m_table->Remove(held->Fd, held);
      *socketContext = nullptr;
    }
  }

  static void* RequestStarted(void*, const char* uri, MHD_Connection*) {
    auto* record = new TRequestRecord;
    record->Target = uri ? uri : "";
    return record;
  }

  static void RequestEnded(void* server, MHD_Connection*, void** context, MHD_RequestTerminationCode code) {
    auto* record = static_cast<TRequestRecord*>(*context);
    if (!record) return;
    if (TMetrics* metrics = static_cast<THttpServer*>(server)->m_context.Metrics; metrics && record->Status != 0)
      metrics->CountRequest(record->Status,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - record->Arrived).count());
    {
      // Status 0: no answer was sent whole (the client went first, or the
      // library answered the request itself).
      const bool sent = code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
      TRequestLogEntry entry;
      entry.Peer = record->Connection ? record->Connection->Address : "-";
      entry.User = record->Outcome.User;
      entry.Line = record->Line.empty() ? record->Target : record->Line;
      entry.Status = sent ? record->Status : 0;
      entry.Bytes = sent ? record->Bytes : 0;
      LogLine(RequestLogLine(entry));
    }
    if (record->Connection) TConnectionTable::EndAnswer(*record->Connection, NowMs());
    delete record;
    *context = nullptr;
  }

  static MHD_Result Respond(THttpServer& self, MHD_Connection* connection, TRequestRecord& record,
                            const char* version, const TAnswer& answer) {
    const std::string& body = *answer.Body;
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), (void*)body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    // HTTP/1.0 requests, the conduit's, are answered as an HTTP/1.0 server
    // answers them and closed; HTTP/1.1 ones keep their connection unless
    // they ask to close it, or the service stops.
    if (std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0) {
      MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    } else if (self.m_draining.load()) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType);
    if (answer.AskForCredentials)
      MHD_add_response_header(response, MHD_HTTP_HEADER_PROXY_AUTHENTICATE,
                              (std::string("Basic realm=\"") + ProxyRealm + "\"").c_str());
    record.Status = (unsigned)answer.Status;
    record.Bytes = body.size();
    record.Step = TRequestRecord::Answered;
    const MHD_Result queued = MHD_queue_response(connection, (unsigned)answer.Status, response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result HandleRequest(void* server, MHD_Connection* connection, const char*, const char* method,
                                  const char* version, const char*, size_t* uploadSize, void** context) {
    auto& self = *static_cast<THttpServer*>(server);
    auto* record = static_cast<TRequestRecord*>(*context);
    if (!record) return MHD_NO;
    const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Proxy-Authorization");
    const std::optional<std::string> header =
        authorization ? std::optional<std::string>(authorization) : std::nullopt;
    // The library calls this once the head is in, again for each piece of
    // a body, and a last time once the request is whole: the answer is
    // queued then, so that the connection can be kept.
    if (record->Step == TRequestRecord::New) {
      record->Line = std::string(method) + " " + record->Target + " " + version;
      record->Connection = ConnectionOf(connection);
      // Shut down from the table meanwhile (an idle connection closed to
      // make room, or at a stop): not answered.
      if (record->Connection && !TConnectionTable::BeginAnswer(*record->Connection)) return MHD_NO;
      std::optional<TGateOutcome> outcome = self.m_gate.CheckAtOnce(header);
      if (outcome) {
        record->Outcome = std::move(*outcome);
        record->Step = TRequestRecord::Checked;
        return MHD_YES;
      }
      // The hash runs on the gate's threads; the connection waits,
      // holding none of the library's.
      record->Step = TRequestRecord::Checking;
      MHD_suspend_connection(connection);
      self.m_gate.CheckLater(record->Connection ? record->Connection->Address : "-", *header,
                             [connection, record](TGateOutcome checked) {
                               record->Outcome = std::move(checked);
                               record->Step = TRequestRecord::Checked;
                               MHD_resume_connection(connection);
                             });
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;  // a request body is read and dropped
      return MHD_YES;
    }
    if (record->Step != TRequestRecord::Checked) return MHD_YES;
    if (record->Outcome.Stopped) return Respond(self, connection, *record, version, ServiceStopping());
    if (!record->Outcome.Allowed) return Respond(self, connection, *record, version, ProxyAuthorisationRequired());
    return Respond(self, connection, *record, version, Answer(self.m_context, method, record->Target, header));
  }
};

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
  for (addrinfo* candidate = found; candidate && m_listen < 0; candidate = candidate->ai_next) {
    const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            candidate->ai_protocol);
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
    m_listen = fd;
  }
  freeaddrinfo(found);
  if (m_listen < 0)
    return Failure("cannot listen on " + address.Host + ":" + port + ": " + std::strerror(reason) +
                   (reason == EADDRINUSE ? " (another program listens there)"
                    : reason == EACCES   ? " (ports below 1024 need privileges)"
                                         : ""));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string host = AddressText(reinterpret_cast<const sockaddr*>(&local));
  const unsigned boundPort = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                                               : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  const std::string bound =
      (local.ss_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);

  TConnectionLimits limits = m_limits.Connections;
  const std::size_t room = RoomForConnections(limits.Total);
  if (room < limits.Total) {
    Log("only " + std::to_string(room) + " connections at once (the bound on open files is too low for " +
        std::to_string(limits.Total) + ")");
    limits.Total = room;
  }
  m_table = std::make_unique<TConnectionTable>(limits);

  // The callbacks get the server as their closure. The library accepts
  // nothing itself: the front door hands it each connection. Its bound is
  // above the table's, which rules.
  m_daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC, 0, nullptr,
      nullptr, &TCallbacks::HandleRequest, this, MHD_OPTION_THREAD_POOL_SIZE, PoolSize(),
      MHD_OPTION_CONNECTION_TIMEOUT, IdleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT,
      (unsigned)(limits.Total * 2 + PoolSize()), MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
      MHD_OPTION_URI_LOG_CALLBACK, &TCallbacks::RequestStarted, this, MHD_OPTION_NOTIFY_COMPLETED,
      &TCallbacks::RequestEnded, this, MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::Notified, this, MHD_OPTION_END);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ready = m_daemon && m_wake >= 0;
  for (unsigned i = 0; ready && i < FrontDoors(); ++i) {
    auto door = std::make_unique<TDoor>();
    door->Epoll = epoll_create1(EPOLL_CLOEXEC);
    // Each new connection wakes one door, edge-triggered: the door accepts
    // until none is left.
    epoll_event listenEvent{};
    listenEvent.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    listenEvent.data.ptr = &m_listen;
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.ptr = &m_wake;
    ready = door->Epoll >= 0 && epoll_ctl(door->Epoll, EPOLL_CTL_ADD, m_listen, &listenEvent) == 0 &&
            epoll_ctl(door->Epoll, EPOLL_CTL_ADD, m_wake, &wakeEvent) == 0;
    m_doors.push_back(std::move(door));
  }
  if (!ready) {
    const std::string why = std::strerror(errno);
    Stop();
    return Failure("cannot start the HTTP server on " + bound + ": " + why);
  }
  for (std::size_t i = 0; i < m_doors.size(); ++i)
    m_doors[i]->Thread = std::thread([this, i] { RunFrontDoor(*m_doors[i], i == 0); });
  return bound;
}

void THttpServer::Wake() {
  const std::uint64_t one = 1;
  if (m_wake >= 0) (void)::write(m_wake, &one, sizeof one);
}

void THttpServer::RunFrontDoor(TDoor& door, bool first) {
  epoll_event events[64];
  std::int64_t nextSweep = NowMs() + SweepMs;
  while (!m_stopping.load()) {
    std::int64_t now = NowMs();
    int timeout = (int)std::max<std::int64_t>(0, nextSweep - now);
    if (door.AcceptPending)
      timeout = (int)std::max<std::int64_t>(0, std::min<std::int64_t>(timeout, door.AcceptRetry - now));
    const int ready = epoll_wait(door.Epoll, events, 64, timeout);
    now = NowMs();
    for (int i = 0; i < ready; ++i) {
      void* source = events[i].data.ptr;
      if (source == &m_listen) {
        door.AcceptPending = true;
        door.AcceptRetry = now;
      } else if (source == &m_wake) {
        std::uint64_t count;
        (void)::read(m_wake, &count, sizeof count);
      } else {
        LookAtHead(door, *static_cast<TConnection*>(source),
                   (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
      }
    }
    if (m_draining.load() && door.Accepting) {
      // Stop taking connections; once every door has, the listening
      // socket closes and those not accepted yet are refused.
      epoll_ctl(door.Epoll, EPOLL_CTL_DEL, m_listen, nullptr);
      door.Accepting = door.AcceptPending = false;
      ++m_notAccepting;
    }
    if (door.AcceptPending && now >= door.AcceptRetry) AcceptAll(door, now);
    if (first && now >= nextSweep) {
      m_table->Sweep(now, m_draining.load());
      LogRefusals(now);
    }
    if (now >= nextSweep) nextSweep = now + SweepMs;
  }
  for (TConnection* connection : std::vector<TConnection*>(door.Heads.begin(), door.Heads.end()))
    CloseHead(door, *connection);
}

// A flood is told in one line every few seconds, not one per connection.
void THttpServer::LogRefusals(std::int64_t now) {
  if (now - m_refusalsLogged < RefusalSummaryMs) return;
  m_evicted += m_table->TakeEvicted();
  const std::size_t forAddress = m_refusedForAddress.exchange(0), forRoom = m_refusedForRoom.exchange(0);
  if (forAddress || forRoom)
    Log("refused " + std::to_string(forAddress + forRoom) + " connections: " + std::to_string(forAddress) +
        " over the bound per address, " + std::to_string(forRoom) + " with every connection busy");
  if (m_evicted)
    Log("closed " + std::to_string(m_evicted) +
        " connections, idle or slowest to send their request, to make room for new ones");
  m_evicted = 0;
  m_refusalsLogged = now;
}

void THttpServer::AcceptAll(TDoor& door, std::int64_t now) {
  door.AcceptPending = false;
  for (std::size_t accepted = 0; door.Accepting; ++accepted) {
    if (accepted == AcceptsPerTurn) {
      door.AcceptPending = true;  // more may wait: after the heads' turn
      door.AcceptRetry = now;
      return;
    }
    auto connection = std::make_unique<TConnection>();
    connection->PeerLength = sizeof connection->Peer;
    const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&connection->Peer), &connection->PeerLength,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // No descriptor to take it with: it waits in the backlog a moment.
        door.AcceptPending = true;
        door.AcceptRetry = now + 50;
      }
      return;
    }
    connection->Fd = fd;
    connection->Address = AddressText(reinterpret_cast<const sockaddr*>(&connection->Peer));
    TConnection* admitted = nullptr;
    const TConnectionTable::TAdmission admission = m_table->Admit(std::move(connection), now, admitted);
    if (admission != TConnectionTable::TAdmission::Admitted) {
      ++(admission == TConnectionTable::TAdmission::AddressFull ? m_refusedForAddress : m_refusedForRoom);
      SendBestEffort(fd, PlainReply(503, admission == TConnectionTable::TAdmission::AddressFull
                                             ? "Too many connections from your address\r\n"
                                             : "Too many connections\r\n"));
      ::close(fd);
      continue;
    }
    // The request often came with the connection: then it is handed on
    // without waiting for it at all.
    LookAtHead(door, *admitted, false);
  }
}

void THttpServer::LookAtHead(TDoor& door, TConnection& connection, bool ended) {
  // The head is looked at, not taken: the library reads it again.
  static thread_local std::vector<char> buffer(MaxRequestHead + 1);
  const ssize_t got = ::recv(connection.Fd, buffer.data(), buffer.size(), MSG_PEEK);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (connection.Phase.load() == TPhase::Closing) CloseHead(door, connection);
    else if (!door.Heads.count(&connection)) WaitForHead(door, connection);
    return;
  }
  if (got <= 0 || connection.Phase.load() == TPhase::Closing) {
    CloseHead(door, connection);
    return;
  }
  const TRequestHead head = ReadRequestHead(std::string_view(buffer.data(), (std::size_t)got), ended);
  if (head.State == TRequestHead::Incomplete) {
    if (ended) CloseHead(door, connection);
    else if (!door.Heads.count(&connection)) WaitForHead(door, connection);
    return;
  }
  if (head.State == TRequestHead::Refused) {
    const std::string body = std::string(head.Reason) + "\r\n";
    SendBestEffort(connection.Fd, PlainReply(head.Status, body));
    TRequestLogEntry entry;
    entry.Peer = connection.Address;
    entry.Line = head.Line;
    entry.Status = head.Status;
    entry.Bytes = body.size();
    LogLine(RequestLogLine(entry));
    CloseHead(door, connection);
    return;
  }
  Hand(door, connection);
}

void THttpServer::WaitForHead(TDoor& door, TConnection& connection) {
  // Edge-triggered: a wake-up for each new piece of the head, which stays
  // in the socket unread. What came before this is told at once.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.ptr = &connection;
  if (epoll_ctl(door.Epoll, EPOLL_CTL_ADD, connection.Fd, &event) != 0) {
    CloseHead(door, connection);
    return;
  }
  door.Heads.insert(&connection);
}

void THttpServer::Hand(TDoor& door, TConnection& connection) {
  if (door.Heads.erase(&connection)) epoll_ctl(door.Epoll, EPOLL_CTL_DEL, connection.Fd, nullptr);
  TConnectionTable::Hand(connection, NowMs());
  const int fd = connection.Fd;
  // The library owns the socket from here, and closes it even when it
  // cannot take it; then nothing of it is left here either.
  if (MHD_add_connection(m_daemon, fd, reinterpret_cast<const sockaddr*>(&connection.Peer), connection.PeerLength) !=
      MHD_YES)
    m_table->Remove(fd, &connection);
}

void THttpServer::CloseHead(TDoor& door, TConnection& connection) {
  const int fd = connection.Fd;
  door.Heads.erase(&connection);
  m_table->Remove(fd, &connection);  // the connection is gone from here on
  ::close(fd);                       // which also takes it out of the epoll set
}

void THttpServer::Stop() {
  if (!m_doors.empty() && m_doors.front()->Thread.joinable()) {
    m_draining = true;
    Wake();
    const std::int64_t deadline = NowMs() + m_limits.DrainMs;
    while (m_notAccepting.load() < m_doors.size() && NowMs() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(m_listen);  // what waits in its backlog is refused
    m_listen = -1;
    // The answers under way, and the checks of credentials they wait for.
    while (m_table->Busy() > 0 && NowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const std::size_t cut = m_table->Busy())
      Log(std::to_string(cut) + " answers still under way after " + std::to_string(m_limits.DrainMs) + " ms: cut");
  }
  m_gate.Stop();
  m_stopping = true;
  Wake();
  for (const auto& door : m_doors)
    if (door->Thread.joinable()) door->Thread.join();
  if (m_daemon) {
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
  }
  for (const auto& door : m_doors)
    if (door->Epoll >= 0) ::close(door->Epoll);
  m_doors.clear();
  for (int* fd : {&m_listen, &m_wake})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

}  // namespace RateService
