#include "service/HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>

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

// One thread per processor, two to eight.
unsigned PoolSize() { return std::clamp(Processors(), 2u, 8u); }

}  // namespace

struct THttpServer::TImpl {
  TImpl(TAnswerContext context, TProxyGate& gate, TServerSettings settings)
      : Context(std::move(context)),
        Gate(gate),
        Settings(std::move(settings)),
        Pool(PoolSize()),
        Strand(asio::make_strand(Pool)),
        Acceptor(Strand),
        Retry(Strand),
        Summary(Strand),
        Drain(Strand) {}

  void Accept();
  void OnAccept(error_code error, tcp::socket socket);
  void Admit(tcp::socket socket);
  void SummarizeRefusals();
  void LogRefusals();
  // The stop, on the strand: no new handshake; the connections made are
  // accepted, then the listening socket closes; then the drain.
  void BeginStop();
  void CloseListener();
  void WatchDrain();
  void Finish();

  const TAnswerContext Context;
  TProxyGate& Gate;
  const TServerSettings Settings;
  // Before the pool: what the connections' handlers use outlives them.
  std::unique_ptr<TConnectionTable> Table;
  std::unique_ptr<TServing> Serving;
  asio::thread_pool Pool;
  asio::strand<asio::thread_pool::executor_type> Strand;
  tcp::acceptor Acceptor;
  asio::steady_timer Retry, Summary, Drain;
  bool Started = false, Stopped = false, Cut = false;
  std::int64_t Deadline = 0;  // of the drain
  std::atomic<std::size_t> RefusedForAddress{0}, RefusedForRoom{0};
};

THttpServer::THttpServer(TAnswerContext context, TProxyGate& gate, TServerSettings settings)
    : m_impl(std::make_unique<TImpl>(std::move(context), gate, std::move(settings))) {}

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
  TImpl& server = *m_impl;
  const std::string port = std::to_string(address.Port);
  const std::string named = address.Host + ":" + port;
  tcp::resolver resolver(server.Pool);
  error_code error;
  const tcp::resolver::results_type found =
      resolver.resolve(address.Host, port, tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return Failure("cannot listen on " + named + ": " + error.message());
  error_code reason;
  for (const auto& entry : found) {
    error_code ignored;
    server.Acceptor.open(entry.endpoint().protocol(), reason);
    if (reason) continue;
    server.Acceptor.set_option(tcp::acceptor::reuse_address(true), ignored);
    server.Acceptor.bind(entry.endpoint(), reason);
    if (!reason) server.Acceptor.listen(ListenBacklog, reason);
    if (!reason) break;
    server.Acceptor.close(ignored);
  }
  if (!server.Acceptor.is_open())
    return Failure("cannot listen on " + named + ": " + reason.message() +
                   (reason == asio::error::address_in_use   ? " (another program listens there)"
                    : reason == asio::error::access_denied ? " (ports below 1024 need privileges)"
                                                           : ""));
  const tcp::endpoint local = server.Acceptor.local_endpoint(error);
  const std::string host = AddressText(local.address());
  const std::string bound = (local.address().is_v6() && host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                            ":" + std::to_string(local.port());

  TConnectionLimits limits = server.Settings.Connections;
  const std::size_t room = RoomForConnections(limits.Total);
  if (room < limits.Total) {
    Log("only " + std::to_string(room) + " connections at once (the bound on open files is too low for " +
        std::to_string(limits.Total) + ")");
    limits.Total = room;
  }
  server.Table = std::make_unique<TConnectionTable>(limits);
  server.Serving = std::make_unique<TServing>(server.Context, server.Gate, *server.Table, limits,
                                              server.Settings.TrustedProxies);
  server.Started = true;
  asio::post(server.Strand, [&server] {
    server.Accept();
    server.SummarizeRefusals();
  });
  return bound;
}

void THttpServer::TImpl::Accept() {
  // Each connection gets a strand of its own on the pool.
  Acceptor.async_accept(asio::make_strand(Pool),
                        [this](error_code error, tcp::socket socket) { OnAccept(error, std::move(socket)); });
}

void THttpServer::TImpl::OnAccept(error_code error, tcp::socket socket) {
  if (!error) Admit(std::move(socket));
  if (!Acceptor.is_open() || error == asio::error::operation_aborted) return;
  if (error && error != asio::error::connection_aborted) {
    // No descriptor or no memory to take it with: it waits in the backlog.
    Retry.expires_after(AcceptRetry);
    Retry.async_wait([this](error_code waited) {
      if (!waited && Acceptor.is_open()) Accept();
    });
    return;
  }
  Accept();
}

void THttpServer::TImpl::Admit(tcp::socket socket) {
  switch (THttpSession::Serve(std::move(socket), *Serving)) {
    case TConnectionTable::TAdmission::AddressFull: ++RefusedForAddress; break;
    case TConnectionTable::TAdmission::Full: ++RefusedForRoom; break;
    case TConnectionTable::TAdmission::Admitted: break;
  }
}

// A flood is told in one line every few seconds, not one per connection.
void THttpServer::TImpl::SummarizeRefusals() {
  Summary.expires_after(RefusalSummary);
  Summary.async_wait([this](error_code error) {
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
    server.Serving->Draining = true;
    server.Deadline = NowMs() + server.Settings.DrainMs;
    asio::post(server.Strand, [&server] { server.BeginStop(); });
  }
  server.Pool.join();  // once everything has ended
  server.Gate.Stop();
}

void THttpServer::TImpl::BeginStop() {
  Table->CloseWaiting();
  if (!StopNewHandshakes(Acceptor)) {
    CloseListener();
    return;
  }
  // The connections whose handshake is under way complete and are
  // accepted as they come, meanwhile.
  Drain.expires_after(HandshakesUnderWay);
  Drain.async_wait([this](error_code) { CloseListener(); });
}

void THttpServer::TImpl::CloseListener() {
  // What the system has completed waits in the backlog: taken before the
  // listening socket closes, which would reset it.
  error_code error;
  Acceptor.non_blocking(true, error);
  for (;;) {
    tcp::socket socket(asio::make_strand(Pool));
    Acceptor.accept(socket, error);
    if (error) break;
    Admit(std::move(socket));
  }
  Acceptor.close(error);
  Retry.cancel();
  WatchDrain();
}

void THttpServer::TImpl::WatchDrain() {
  // Connections that became idle meanwhile, once their answer was sent.
  Table->CloseWaiting();
  if (Table->Size() == 0) {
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
    Log(std::to_string(Table->Busy()) + " answers still under way after " + std::to_string(Settings.DrainMs) +
        " ms: cut");
    Gate.Stop();
    Table->CloseAllButAnswering();
    Cut = true;
    Deadline = now + LastAnswersMs;
  }
  Drain.expires_after(DrainLook);
  Drain.async_wait([this](error_code) { WatchDrain(); });
}

void THttpServer::TImpl::Finish() {
  Summary.cancel();
  LogRefusals();
  // What still waits for a moment (a connection closed at the cut) is let go.
  Pool.stop();
}

}  // namespace RateService
