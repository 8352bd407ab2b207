#include "service/HttpServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "service/HttpSession.h"
#include "service/Log.h"
#include "service/System.h"

namespace RateService {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int ListenBacklog = 512;
constexpr std::chrono::milliseconds RefusalSummary{10000};
// After an accept fails for want of a descriptor, the connection waits in
// the backlog a moment.
constexpr std::chrono::milliseconds AcceptRetry{50};
// At a stop: how long the handshakes under way have to complete once no
// new one is taken, how often the drain looks at what is left, and how
// long the answers of the checks a cut stopped have to go out.
constexpr std::chrono::milliseconds HandshakesUnderWay{100};
constexpr std::chrono::milliseconds DrainLook{10};
constexpr std::int64_t LastAnswersMs = 250;
// A listener that accepts more than this many connections in a tenth of a
// second takes each once its request has come: one wake-up for both. Below
// half of it, at once, so that the request is read as soon as it comes.
constexpr std::chrono::milliseconds PaceLook{100};
constexpr std::size_t BusyAccepts = 500;
constexpr int DeferSeconds = 10;

// One loop per processor, two to eight.
unsigned Loops() { return std::clamp(Processors(), 2u, 8u); }

// Opens, binds and listens; the error says why it cannot.
error_code Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool sharing) {
  error_code error, ignored;
  acceptor.open(endpoint.protocol(), error);
  if (error) return error;
  PrepareToListen(acceptor);
  if (sharing && !SharePort(acceptor)) error = asio::error::operation_not_supported;
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(ListenBacklog, error);
  if (error) acceptor.close(ignored);
  return error;
}

}  // namespace

// The server runs one Asio loop per thread, each on a thread of a pool:
// a connection lives on one loop, its handlers one after another on that
// loop's thread, so that no two threads contend for a connection or a
// queue. Where the system shares a port between listening sockets, each
// loop listens and serves what it accepts; elsewhere, and on the sockets
// the service manager passed, the first loop listens and hands the
// connections to the others in turn. The first loop also runs the stop.
struct THttpServer::TImpl {
  TImpl(TAnswerContext context, TProxyGate& gate, TServerSettings settings)
      : Context(std::move(context)), Gate(gate), Settings(std::move(settings)), Runners(Loops()) {
    for (unsigned i = 0; i < Loops(); ++i) {
      Loop.push_back(std::make_unique<asio::io_context>(1));  // run by one thread
      Work.push_back(asio::make_work_guard(*Loop.back()));
    }
    Summary.emplace(*Loop.front());
    Drain.emplace(*Loop.front());
  }

  struct TListener {
    explicit TListener(asio::io_context& loop) : Loop(loop), Acceptor(loop), Retry(loop), Pace(loop) {}
    asio::io_context& Loop;
    tcp::acceptor Acceptor;
    asio::steady_timer Retry, Pace;
    tcp::endpoint Peer;  // of the connection being accepted
    std::size_t Accepted = 0;  // since the last look at the pace
    bool Deferring = false;
    // The service manager's: it keeps the socket, and the connections
    // waiting on it when the server stops are for the service's next start.
    bool Passed = false;
  };
  error_code Listen(const tcp::endpoint& endpoint);
  // Starts the loops on the listeners made; the addresses they listen on.
  std::string Begin();
  void Accept(TListener& listener);
  void WatchPace(TListener& listener);
  void OnAccept(TListener& listener, error_code error, tcp::socket socket);
  void Admit(tcp::socket socket, const tcp::endpoint& peer);
  asio::io_context& NextLoop();
  void SummarizeRefusals();
  void LogRefusals();
  // The stop, on the first loop: the listeners take no new handshake, take
  // the connections made, then close (each on its loop; a socket passed
  // closes at once, what waits on it left to the next start); then the
  // drain.
  void BeginStop();
  void StopListener(TListener& listener);
  void CloseListener(TListener& listener);
  void WatchDrain();
  void Finish();

  const TAnswerContext Context;
  TProxyGate& Gate;
  const TServerSettings Settings;
  // Before the loops: what the connections' handlers use outlives them.
  std::unique_ptr<TConnectionTable> Table;
  std::unique_ptr<TSessionCommon> Common;
  asio::thread_pool Runners;
  std::vector<std::unique_ptr<asio::io_context>> Loop;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> Work;
  std::vector<std::unique_ptr<TListener>> Listeners;
  std::vector<tcp::endpoint> Bound;  // where they listen
  bool Handing = false;  // listeners on the first loop, which hand their connections to the other loops
  std::optional<asio::steady_timer> Summary, Drain;
  std::size_t Next = 0;  // the loop the next connection handed goes to
  bool Started = false, Stopped = false, Cut = false;
  std::int64_t Deadline = 0;  // of the drain
  std::atomic<std::size_t> Listening{0};
  std::atomic<std::size_t> Handed{0};  // accepted, on their way to their loop
  std::atomic<std::size_t> RefusedForAddress{0}, RefusedForRoom{0};
};

THttpServer::THttpServer(TAnswerContext context, TProxyGate& gate, TServerSettings settings)
    : m_impl(std::make_unique<TImpl>(std::move(context), gate, std::move(settings))) {}

THttpServer::~THttpServer() { Stop(); }

namespace {

// HOST:PORT, [HOST]:PORT for IPv6.
std::string EndpointText(const tcp::endpoint& endpoint) {
  const std::string host = AddressText(endpoint.address());
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port());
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

error_code THttpServer::TImpl::Listen(const tcp::endpoint& endpoint) {
  // A socket of its own first, which shares nothing: it finds another
  // program on the port (whether that one shares it or not), and picks the
  // port for port 0.
  auto alone = std::make_unique<TListener>(*Loop.front());
  if (const error_code error = RateService::Listen(alone->Acceptor, endpoint, false)) return error;
  const tcp::endpoint bound = alone->Acceptor.local_endpoint();
  alone->Acceptor.close();
  // Then a listening socket for each loop, all on that port.
  std::vector<std::unique_ptr<TListener>> shared;
  for (const auto& loop : Loop) {
    shared.push_back(std::make_unique<TListener>(*loop));
    if (RateService::Listen(shared.back()->Acceptor, bound, true)) {
      shared.clear();
      break;
    }
  }
  if (!shared.empty()) {
    Listeners = std::move(shared);
    return {};
  }
  // Sharing the port is not to be had: the first loop listens alone.
  if (const error_code error = RateService::Listen(alone->Acceptor, bound, false)) return error;
  Listeners.push_back(std::move(alone));
  Handing = Loop.size() > 1;
  return {};
}

TResult<std::string> THttpServer::Start(const TListenAddress& address) {
  TImpl& server = *m_impl;
  const std::string port = std::to_string(address.Port);
  const std::string named = address.Host + ":" + port;
  tcp::resolver resolver(*server.Loop.front());
  error_code error;
  const tcp::resolver::results_type found =
      resolver.resolve(address.Host, port, tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return Failure("cannot listen on " + named + ": " + error.message());
  error_code reason;
  for (const auto& entry : found)
    if (!(reason = server.Listen(entry.endpoint()))) break;
  if (server.Listeners.empty())
    return Failure("cannot listen on " + named + ": " + reason.message() +
                   (reason == asio::error::address_in_use   ? " (another program listens there)"
                    : reason == asio::error::access_denied ? " (ports below 1024 need privileges)"
                                                           : ""));
  return server.Begin();
}

TResult<std::string> THttpServer::StartOn(const std::vector<std::intptr_t>& sockets) {
  TImpl& server = *m_impl;
  for (const std::intptr_t socket : sockets) {
    const std::optional<tcp::endpoint> bound = ListeningEndpoint(socket);
    if (!bound) return Failure("the socket passed as " + std::to_string(socket) + " is not a listening TCP socket");
    auto listener = std::make_unique<TImpl::TListener>(*server.Loop.front());
    listener->Passed = true;
    error_code error;
    listener->Acceptor.assign(bound->protocol(), static_cast<tcp::acceptor::native_handle_type>(socket), error);
    if (error) return Failure("cannot serve on the socket passed for " + EndpointText(*bound) + ": " + error.message());
    // As the server wants it now, whatever a run before left set.
    AcceptWithData(listener->Acceptor, 0);
    server.Listeners.push_back(std::move(listener));
  }
  if (server.Listeners.empty()) return Failure("no socket was passed to serve on");
  server.Handing = server.Loop.size() > 1;
  return server.Begin();
}

std::string THttpServer::TImpl::Begin() {
  std::string listening;
  for (const auto& listener : Listeners) {
    error_code error;
    const tcp::endpoint bound = listener->Acceptor.local_endpoint(error);
    if (std::find(Bound.begin(), Bound.end(), bound) != Bound.end()) continue;  // a port the loops share
    Bound.push_back(bound);
    listening += (listening.empty() ? "" : ", ") + EndpointText(bound);
  }
  TConnectionLimits limits = Settings.Connections;
  const std::size_t room = RoomForConnections(limits.Total);
  if (room < limits.Total) {
    LogWarning("only " + std::to_string(room) + " connections at once (the bound on open files is too low for " +
               std::to_string(limits.Total) + ")");
    limits.Total = room;
  }
  Table = std::make_unique<TConnectionTable>(limits);
  Common = std::make_unique<TSessionCommon>(Context, Gate, *Table, limits, Settings.TrustedProxies);
  Started = true;
  Listening = Listeners.size();
  for (const auto& loop : Loop) asio::post(Runners, [&loop = *loop] { loop.run(); });
  for (const auto& listener : Listeners)
    asio::post(listener->Loop, [this, &listener = *listener] {
      Accept(listener);
      WatchPace(listener);
    });
  asio::post(*Loop.front(), [this] { SummarizeRefusals(); });
  return listening;
}

bool THttpServer::ListensOn(const TListenAddress& address) {
  TImpl& server = *m_impl;
  tcp::resolver resolver(*server.Loop.front());
  error_code error;
  const tcp::resolver::results_type found = resolver.resolve(
      address.Host, std::to_string(address.Port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return false;
  for (const auto& entry : found)
    for (const tcp::endpoint& bound : server.Bound)
      if (EndpointText(entry.endpoint()) == EndpointText(bound)) return true;
  return false;
}

asio::io_context& THttpServer::TImpl::NextLoop() {
  // The first loop accepts; the others serve.
  return *Loop[1 + Next++ % (Loop.size() - 1)];
}

void THttpServer::TImpl::Accept(TListener& listener) {
  listener.Acceptor.async_accept(Handing ? NextLoop() : listener.Loop, listener.Peer,
                                 [this, &listener](error_code error, tcp::socket socket) {
                                   OnAccept(listener, error, std::move(socket));
                                 });
}

void THttpServer::TImpl::WatchPace(TListener& listener) {
  listener.Pace.expires_after(PaceLook);
  listener.Pace.async_wait([this, &listener](error_code error) {
    if (error || !listener.Acceptor.is_open()) return;
    const bool busy = listener.Accepted > (listener.Deferring ? BusyAccepts / 2 : BusyAccepts);
    if (busy != listener.Deferring) AcceptWithData(listener.Acceptor, busy ? DeferSeconds : 0);
    listener.Deferring = busy;
    listener.Accepted = 0;
    WatchPace(listener);
  });
}

void THttpServer::TImpl::OnAccept(TListener& listener, error_code error, tcp::socket socket) {
  if (!error) {
    ++listener.Accepted;
    if (Handing) {
      // Admitted and served on its own loop.
      // Counted until it is in the table, so that a stop meanwhile waits
      // for it rather than ending its loop with it unanswered.
      const asio::any_io_executor loop = socket.get_executor();
      ++Handed;
      asio::post(loop, [this, socket = std::move(socket), peer = listener.Peer]() mutable {
        Admit(std::move(socket), peer);
        --Handed;
      });
    } else {
      Admit(std::move(socket), listener.Peer);
    }
  }
  if (!listener.Acceptor.is_open() || error == asio::error::operation_aborted) return;
  if (error && error != asio::error::connection_aborted) {
    // No descriptor or no memory to take it with: it waits in the backlog.
    listener.Retry.expires_after(AcceptRetry);
    listener.Retry.async_wait([this, &listener](error_code waited) {
      if (!waited && listener.Acceptor.is_open()) Accept(listener);
    });
    return;
  }
  Accept(listener);
}

void THttpServer::TImpl::Admit(tcp::socket socket, const tcp::endpoint& peer) {
  switch (THttpSession::Serve(std::move(socket), peer, *Common)) {
    case TConnectionTable::TAdmission::AddressFull: ++RefusedForAddress; break;
    case TConnectionTable::TAdmission::Full: ++RefusedForRoom; break;
    case TConnectionTable::TAdmission::Admitted: break;
  }
}

// A flood is told in one line every few seconds, not one per connection.
void THttpServer::TImpl::SummarizeRefusals() {
  Summary->expires_after(RefusalSummary);
  Summary->async_wait([this](error_code error) {
    if (error) return;
    LogRefusals();
    SummarizeRefusals();
  });
}

void THttpServer::TImpl::LogRefusals() {
  const std::size_t forAddress = RefusedForAddress.exchange(0), forRoom = RefusedForRoom.exchange(0);
  if (forAddress || forRoom)
    Log("refused " + std::to_string(forAddress + forRoom) + " connections: " + std::to_string(forAddress) +
        " over the bound per address, " + std::to_string(forRoom) + " with every connection busy");
  if (const std::size_t evicted = Table->TakeEvicted())
    Log("closed " + std::to_string(evicted) +
        " connections, idle or slowest to send their request, to make room for new ones");
}

void THttpServer::Stop() {
  TImpl& server = *m_impl;
  if (server.Stopped) return;
  server.Stopped = true;
  if (server.Started) {
    server.Common->Draining = true;
    server.Deadline = NowMs() + server.Settings.DrainMs;
    asio::post(*server.Loop.front(), [&server] { server.BeginStop(); });
  }
  server.Runners.join();  // once the loops have stopped
  server.Gate.Stop();
}

void THttpServer::TImpl::BeginStop() {
  Table->CloseWaiting();
  for (const auto& listener : Listeners)
    asio::post(listener->Loop, [this, &listener = *listener] { StopListener(listener); });
}

void THttpServer::TImpl::StopListener(TListener& listener) {
  listener.Retry.cancel();
  listener.Pace.cancel();
  // A socket passed takes no filter: it would stay on the manager's socket.
  if (listener.Passed || !StopNewHandshakes(listener.Acceptor)) {
    CloseListener(listener);
    return;
  }
  // The connections whose handshake is under way complete and are
  // accepted as they come, meanwhile.
  listener.Retry.expires_after(HandshakesUnderWay);
  listener.Retry.async_wait([this, &listener](error_code) { CloseListener(listener); });
}

void THttpServer::TImpl::CloseListener(TListener& listener) {
  error_code error;
  if (listener.Passed) {
    // What waits on it stays for the next start, which the manager hands
    // the same socket.
    if (listener.Deferring) AcceptWithData(listener.Acceptor, 0);
  } else {
    // What the system has completed waits in the backlog: taken before the
    // listening socket closes, which would reset it.
    listener.Acceptor.non_blocking(true, error);
    for (;;) {
      tcp::socket socket(Handing ? NextLoop() : listener.Loop);
      listener.Acceptor.accept(socket, listener.Peer, error);
      if (error) break;
      OnAccept(listener, {}, std::move(socket));
    }
  }
  listener.Acceptor.close(error);
  listener.Retry.cancel();
  if (--Listening == 0) asio::post(*Loop.front(), [this] { WatchDrain(); });
}

void THttpServer::TImpl::WatchDrain() {
  // Connections that became idle meanwhile, once their answer was sent.
  Table->CloseWaiting();
  if (Table->Size() == 0 && Handed.load() == 0) {
    Finish();
    return;
  }
  const std::int64_t now = NowMs();
  if (now >= Deadline) {
    if (Cut) {
      Table->CutAll();
      Finish();
      return;
    }
    // The checks still waiting are answered 503, and then goes what is left.
    if (const std::size_t busy = Table->Busy())
      LogWarning(std::to_string(busy) + " answers still under way after " + std::to_string(Settings.DrainMs) + " ms: cut");
    Gate.Stop();
    Table->CloseAllButAnswering();
    Cut = true;
    Deadline = now + LastAnswersMs;
  }
  Drain->expires_after(DrainLook);
  Drain->async_wait([this](error_code) { WatchDrain(); });
}

void THttpServer::TImpl::Finish() {
  Summary->cancel();
  LogRefusals();
  // What still waits for a moment (a connection closed at the cut) is let go.
  Work.clear();
  for (const auto& loop : Loop) loop->stop();
}

}  // namespace RateService
