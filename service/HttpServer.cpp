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
// A kept connection: what is read ahead of the request being answered (a
// head, or pipelined requests), and how long an answer may take to be
// sent, or a closed connection to be shut by its client.
constexpr std::size_t KeptReadAhead = 64 * 1024;
constexpr std::int64_t SendingMs = IdleTimeoutSeconds * 1000;
constexpr std::int64_t LingerMs = 1000;

// One thread per processor, two to eight.
unsigned PoolSize() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors < 2 ? 2 : processors > 8 ? 8 : processors;
}

// The front door's loops, which serve the kept connections: as many as
// the library's threads. One in four of them accepts: more would mostly
// wait for each other on the listening socket's lock.
unsigned FrontDoors() { return PoolSize(); }
unsigned AcceptingDoors() { return std::max(1u, PoolSize() / 4); }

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

// The head of an answer as the library writes it: the status line, Date,
// Content-Type, Proxy-Authenticate when credentials are asked for,
// Connection when it is closed, Content-Length.
std::string ReplyHead(const char* version, unsigned status, const char* type, std::size_t length, bool close,
                      bool askForCredentials) {
  // The date changes once a second: it is made once a second.
  thread_local std::time_t dated = 0;
  thread_local char date[64];
  const std::time_t now = std::time(nullptr);
  if (now != dated) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    dated = now;
  }
  const char* reason = MHD_get_reason_phrase_for(status);
  std::string head;
  head.reserve(192);
  head.append(version).append(" ").append(std::to_string(status)).append(" ").append(reason ? reason : "");
  head.append("\r\nDate: ").append(date).append("\r\nContent-Type: ").append(type);
  if (askForCredentials) head.append("\r\nProxy-Authenticate: Basic realm=\"").append(ProxyRealm).append("\"");
  if (close) head.append("\r\nConnection: close");
  head.append("\r\nContent-Length: ").append(std::to_string(length)).append("\r\n\r\n");
  return head;
}

// An answer the front door gives itself when it refuses a head, as the
// service's own look: HTTP/1.0, plain text, closed.
std::string PlainReply(unsigned status, const std::string& body) {
  return ReplyHead("HTTP/1.0", status, "text/plain", body.size(), true, false) + body;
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
  std::string Referer, UserAgent;
  unsigned Status = 0;
  std::size_t Bytes = 0;
  enum { New, Checking, Checked, Answered } Step = New;
  TGateOutcome Outcome;
  TConnection* Connection = nullptr;
  std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
};

// A connection in a front door's epoll set: edge-triggered, told of what
// comes and of the client's end; and of room to send while an answer waits
// for it.
bool Watch(int epoll, int operation, TConnection& connection, bool writable = false) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  if (writable) event.events |= EPOLLOUT;
  event.data.ptr = &connection;
  return epoll_ctl(epoll, operation, connection.Fd, &event) == 0;
}

void Notify(int eventFd) {
  const std::uint64_t one = 1;
  (void)::write(eventFd, &one, sizeof one);
}

// The answer to a request once the gate has had its say.
TAnswer AnswerAfterGate(const TAnswerContext& context, const TGateOutcome& outcome, const std::string& method,
                        const std::string& target, const std::optional<std::string>& authorization) {
  if (outcome.Stopped) return ServiceStopping();
  if (!outcome.Allowed) return ProxyAuthorisationRequired();
  return Answer(context, method, target, authorization);
}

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
      entry.Referer = record->Referer;
      entry.UserAgent = record->UserAgent;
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
      for (auto [name, field] : {std::pair{"Referer", &record->Referer}, std::pair{"User-Agent", &record->UserAgent}})
        if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name)) *field = value;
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
    return Respond(self, connection, *record, version,
                   AnswerAfterGate(self.m_context, record->Outcome, method, record->Target, header));
  }
};

// A connection the front door serves itself, one request at a time: the
// next request is read only once the answer before it has been sent.
struct THttpServer::TKept {
  explicit TKept(TConnection& connection) : Connection(connection) {}
  TConnection& Connection;
  std::string In;            // what came and is not taken yet
  std::string Out;           // what is to be sent
  std::size_t Sent = 0;      // of Out
  std::size_t BodyLeft = 0;  // of the request body being dropped
  bool Readable = true;      // the socket may hold more than In
  bool Ended = false;        // the client sends no more
  bool Broken = false;       // the socket failed
  bool Watching = false;     // waits to be writable
  bool Checking = false;     // the request waits for its credentials' check
  bool Abandoned = false;    // closed while Checking: it goes once the outcome has come
  bool Answered = false;     // Out ends with the request's answer
  bool CloseWhenSent = false;
  std::int64_t Lingering = 0;  // closed our way at this time; the client's end is waited for
  std::int64_t SendingSince = 0;
  // The request being answered.
  TRequestHead Request;
  TRequestLogEntry Entry;
  std::chrono::steady_clock::time_point Arrived;

  void Start(const TRequestHead& head) {
    Request = head;
    Arrived = std::chrono::steady_clock::now();
    Entry = TRequestLogEntry{};
    Entry.Peer = Connection.Address;
    Entry.Line = head.Line;
    Entry.Referer = head.Referer;
    Entry.UserAgent = head.UserAgent;
  }
};

THttpServer::TDoor::~TDoor() = default;

THttpServer::~THttpServer() { Stop(); }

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
    // Each new connection wakes one accepting door, edge-triggered: the
    // door accepts until none is left.
    const bool accepting = i < AcceptingDoors();
    if (!accepting) {
      door->Accepting = door->AcceptPending = false;
      ++m_notAccepting;
    }
    epoll_event listenEvent{};
    listenEvent.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    listenEvent.data.ptr = &m_listen;
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.ptr = &m_wake;
    door->Inbox = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event inboxEvent{};
    inboxEvent.events = EPOLLIN;
    inboxEvent.data.ptr = &door->Inbox;
    ready = door->Epoll >= 0 && door->Inbox >= 0 &&
            (!accepting || epoll_ctl(door->Epoll, EPOLL_CTL_ADD, m_listen, &listenEvent) == 0) &&
            epoll_ctl(door->Epoll, EPOLL_CTL_ADD, m_wake, &wakeEvent) == 0 &&
            epoll_ctl(door->Epoll, EPOLL_CTL_ADD, door->Inbox, &inboxEvent) == 0;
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
  if (m_wake >= 0) Notify(m_wake);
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
    bool inbox = false;
    for (int i = 0; i < ready; ++i) {
      void* source = events[i].data.ptr;
      if (source == &m_listen) {
        door.AcceptPending = true;
        door.AcceptRetry = now;
      } else if (source == &m_wake) {
        std::uint64_t count;
        (void)::read(m_wake, &count, sizeof count);
      } else if (source == &door.Inbox) {
        inbox = true;
      } else if (auto* connection = static_cast<TConnection*>(source); door.Kept.count(connection)) {
        TKept& kept = *door.Kept[connection];
        kept.Readable = true;
        Serve(door, kept);
      } else if (door.Heads.count(connection)) {
        LookAtHead(door, *connection, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
      }
    }
    // After the events: what it takes up may close a connection whose
    // event is still to be looked at.
    if (inbox) TakeInbox(door);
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
    if (now >= nextSweep) {
      SweepKept(door, now);
      nextSweep = now + SweepMs;
    }
  }
  TakeInbox(door);  // the last outcomes of credentials: the stop's 503s
  for (TConnection* connection : std::vector<TConnection*>(door.Heads.begin(), door.Heads.end()))
    CloseHead(door, *connection);
  std::vector<TKept*> kept;
  for (const auto& held : door.Kept) kept.push_back(held.second.get());
  for (TKept* each : kept) {
    each->Checking = false;  // the gate has stopped: no outcome is still to come
    CloseKept(door, *each);
  }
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
  if (head.Version == "HTTP/1.1" && !head.AsksToClose)
    Keep(door, connection);
  else
    Hand(door, connection);
}

void THttpServer::WaitForHead(TDoor& door, TConnection& connection) {
  // A wake-up for each new piece of the head, which stays in the socket
  // unread. What came before this is told at once.
  if (!Watch(door.Epoll, EPOLL_CTL_ADD, connection)) {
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

// --- Kept connections

void THttpServer::Keep(TDoor& door, TConnection& connection) {
  const bool inEpoll = door.Heads.erase(&connection) > 0;
  TConnectionTable::Hand(connection, NowMs());
  // The doors take the kept connections in turn, so that clients that
  // open all their connections at once are served by every door.
  TDoor& to = *m_doors[m_nextDoor.fetch_add(1) % m_doors.size()];
  if (&to == &door) {
    Adopt(door, connection, inEpoll);
    return;
  }
  if (inEpoll) epoll_ctl(door.Epoll, EPOLL_CTL_DEL, connection.Fd, nullptr);
  {
    std::lock_guard<std::mutex> lock(to.InboxLock);
    to.Arrivals.push_back(&connection);
  }
  Notify(to.Inbox);
}

void THttpServer::Adopt(TDoor& door, TConnection& connection, bool inEpoll) {
  TKept& kept = *door.Kept.emplace(&connection, std::make_unique<TKept>(connection)).first->second;
  if (!inEpoll && !Watch(door.Epoll, EPOLL_CTL_ADD, connection)) {
    CloseKept(door, kept);
    return;
  }
  Serve(door, kept);  // its head is there already
}

void THttpServer::TakeInbox(TDoor& door) {
  std::uint64_t count;
  (void)::read(door.Inbox, &count, sizeof count);
  std::vector<TConnection*> arrivals;
  std::vector<std::pair<TKept*, TGateOutcome>> checked;
  {
    std::lock_guard<std::mutex> lock(door.InboxLock);
    arrivals.swap(door.Arrivals);
    checked.swap(door.Checked);
  }
  for (auto& [kept, outcome] : checked) {
    kept->Checking = false;
    if (kept->Abandoned) {
      CloseKept(door, *kept);
      continue;
    }
    Respond(*kept, outcome);
    Serve(door, *kept);
  }
  for (TConnection* connection : arrivals) Adopt(door, *connection, false);
}

bool THttpServer::ReadIn(TKept& kept) {
  static thread_local std::vector<char> buffer(KeptReadAhead);
  while (kept.Readable && kept.In.size() < KeptReadAhead) {
    const ssize_t got = ::recv(kept.Connection.Fd, buffer.data(), KeptReadAhead - kept.In.size(), 0);
    if (got > 0) {
      kept.In.append(buffer.data(), (std::size_t)got);
    } else if (got == 0) {
      kept.Ended = true;
      kept.Readable = false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      kept.Readable = false;
    } else if (errno != EINTR) {
      kept.Broken = true;
      kept.Readable = false;
    }
  }
  return kept.Readable;
}

bool THttpServer::Serve(TDoor& door, TKept& kept) {
  if (kept.Abandoned) return false;
  for (;;) {
    if (kept.Connection.Phase.load() == TPhase::Closing) {
      CloseKept(door, kept);
      return false;
    }
    // What is owed goes first; the next request waits for it.
    if (kept.Sent < kept.Out.size() || kept.Answered) {
      if (!Flush(door, kept)) return false;
      if (kept.Sent < kept.Out.size()) return true;
    }
    if (kept.Checking) return true;
    ReadIn(kept);
    if (kept.Broken) {
      CloseKept(door, kept);
      return false;
    }
    if (kept.Lingering) {
      // Closed our way: what still comes is dropped until the client's end.
      kept.In.clear();
      return kept.Ended ? (CloseKept(door, kept), false) : true;
    }
    const std::size_t dropped = std::min(kept.BodyLeft, kept.In.size());
    kept.In.erase(0, dropped);
    kept.BodyLeft -= dropped;
    const bool more = kept.Readable;  // stopped for room: more waits in the socket
    if (kept.BodyLeft > 0 || kept.In.empty()) {
      if (more) continue;
      return kept.Ended ? (CloseKept(door, kept), false) : true;
    }
    const TRequestHead head = ReadRequestHead(kept.In, kept.Ended);
    if (head.State == TRequestHead::Incomplete) {
      if (more) continue;
      return kept.Ended ? (CloseKept(door, kept), false) : true;
    }
    if (!TConnectionTable::BeginAnswer(kept.Connection)) {
      CloseKept(door, kept);
      return false;
    }
    if (head.State == TRequestHead::Refused) {
      // Answered as a new connection's head is, and closed: what follows
      // it cannot be told apart from its rest.
      const std::string body = std::string(head.Reason) + "\r\n";
      kept.Out = PlainReply(head.Status, body);
      kept.Sent = 0;
      kept.In.clear();
      kept.Start(head);
      kept.Entry.Status = head.Status;
      kept.Entry.Bytes = body.size();
      kept.Answered = kept.CloseWhenSent = true;
      kept.SendingSince = NowMs();
      continue;
    }
    Begin(door, kept, head);
  }
}

void THttpServer::Begin(TDoor& door, TKept& kept, const TRequestHead& head) {
  kept.In.erase(0, head.Size);
  kept.BodyLeft = head.BodyLength;
  kept.Start(head);
  if (head.ExpectsContinue && head.Version == "HTTP/1.1" && kept.In.size() < head.BodyLength) {
    kept.Out = "HTTP/1.1 100 Continue\r\n\r\n";
    kept.Sent = 0;
  }
  if (std::optional<TGateOutcome> outcome = m_gate.CheckAtOnce(head.Authorization)) {
    Respond(kept, *outcome);
    return;
  }
  // The hash runs on the gate's threads; its outcome comes back to this
  // door, and the connection is not closed before it has.
  kept.Checking = true;
  TDoor* at = &door;
  TKept* waiting = &kept;
  m_gate.CheckLater(kept.Connection.Address, *head.Authorization, [at, waiting](TGateOutcome checked) {
    {
      std::lock_guard<std::mutex> lock(at->InboxLock);
      at->Checked.emplace_back(waiting, std::move(checked));
    }
    Notify(at->Inbox);
  });
}

void THttpServer::Respond(TKept& kept, const TGateOutcome& outcome) {
  const TAnswer answer =
      AnswerAfterGate(m_context, outcome, kept.Request.Method, kept.Request.Target, kept.Request.Authorization);
  // HTTP/1.0 requests are answered as an HTTP/1.0 server answers them, and
  // closed; HTTP/1.1 ones keep their connection unless they ask to close
  // it, or the service stops.
  const bool http10 = kept.Request.Version == "HTTP/1.0";
  kept.CloseWhenSent = http10 || kept.Request.AsksToClose || outcome.Stopped || m_draining.load();
  const std::string& body = *answer.Body;
  if (kept.Sent == kept.Out.size()) {
    kept.Out.clear();
    kept.Sent = 0;
  }
  kept.Out += ReplyHead(http10 ? "HTTP/1.0" : "HTTP/1.1", (unsigned)answer.Status, answer.ContentType, body.size(),
                        kept.CloseWhenSent, answer.AskForCredentials);
  if (kept.Request.Method != "HEAD") kept.Out += body;
  kept.Entry.User = outcome.User;
  kept.Entry.Status = (unsigned)answer.Status;
  kept.Entry.Bytes = body.size();
  kept.Answered = true;
  kept.SendingSince = NowMs();
}

bool THttpServer::Flush(TDoor& door, TKept& kept) {
  while (kept.Sent < kept.Out.size()) {
    const ssize_t sent = ::send(kept.Connection.Fd, kept.Out.data() + kept.Sent, kept.Out.size() - kept.Sent,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      kept.Sent += (std::size_t)sent;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!kept.Watching) kept.Watching = Watch(door.Epoll, EPOLL_CTL_MOD, kept.Connection, true);
      return true;
    } else if (sent == 0 || errno != EINTR) {
      CloseKept(door, kept);
      return false;
    }
  }
  if (kept.Watching) kept.Watching = !Watch(door.Epoll, EPOLL_CTL_MOD, kept.Connection);
  kept.Out.clear();
  kept.Sent = 0;
  if (!kept.Answered) return true;
  kept.Answered = false;
  if (TMetrics* metrics = m_context.Metrics)
    metrics->CountRequest(kept.Entry.Status,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - kept.Arrived).count());
  LogLine(RequestLogLine(kept.Entry));
  if (!kept.CloseWhenSent) {
    TConnectionTable::EndAnswer(kept.Connection, NowMs());
    return true;
  }
  // Closed our way; closing the socket with bytes of the client unread
  // would reset the connection and could lose the answer, so those are
  // read and dropped until the client closes its way, for a moment.
  ::shutdown(kept.Connection.Fd, SHUT_WR);
  TConnectionTable::EndAnswer(kept.Connection, NowMs());
  kept.Lingering = NowMs();
  kept.In.clear();
  kept.BodyLeft = 0;
  char probe;
  const ssize_t waiting = ::recv(kept.Connection.Fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !kept.Ended) return true;
  if (waiting > 0) {
    kept.Readable = true;
    return true;
  }
  CloseKept(door, kept);
  return false;
}

void THttpServer::CloseKept(TDoor& door, TKept& kept) {
  TConnection* connection = &kept.Connection;
  const int fd = connection->Fd;
  if (kept.Checking) {
    // The gate's thread still holds it: it is shut now, and goes with the outcome.
    kept.Abandoned = true;
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  if (kept.Answered) {
    // Its answer was not sent whole.
    kept.Entry.Status = 0;
    kept.Entry.Bytes = 0;
    LogLine(RequestLogLine(kept.Entry));
  }
  const auto found = door.Kept.find(connection);
  std::unique_ptr<TKept> owned = std::move(found->second);
  door.Kept.erase(found);
  m_table->Remove(fd, connection);
  ::close(fd);  // which also takes it out of the epoll set
}

void THttpServer::SweepKept(TDoor& door, std::int64_t now) {
  std::vector<TKept*> overdue;
  for (const auto& held : door.Kept) {
    const TKept& kept = *held.second;
    if (kept.Checking) continue;
    if ((kept.Lingering && now - kept.Lingering >= LingerMs) ||
        (kept.Sent < kept.Out.size() && now - kept.SendingSince >= SendingMs))
      overdue.push_back(held.second.get());
  }
  for (TKept* kept : overdue) CloseKept(door, *kept);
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
  for (const auto& door : m_doors) {
    // Kept connections handed to a door after it had stopped.
    for (TConnection* connection : door->Arrivals) {
      const int fd = connection->Fd;
      m_table->Remove(fd, connection);
      ::close(fd);
    }
    for (const int fd : {door->Epoll, door->Inbox})
      if (fd >= 0) ::close(fd);
  }
  m_doors.clear();
  for (int* fd : {&m_listen, &m_wake})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

}  // namespace RateService
