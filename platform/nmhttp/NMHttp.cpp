/*
 * Runs one HTTP/1.0 GET from URL to finished reply. Get resets the results, parses the URL, looks
 * up the proxy or the host, connects, lets OnAboutToSend edit the request, sends it and feeds the
 * received blocks to a TReader, whose pieces go to Body. The waits take their bound from
 * WaitBound, which merges the TimeOut of a single wait with an end time fixed when Get starts.
 * Handlers run between these steps, and the CheckAbort after each turns a request to stop into an
 * ENMHttpError.
 */
#include "platform/nmhttp/NMHttp.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/base/Text.h"
#include "platform/nmhttp/HostLookup.h"
#include "platform/nmhttp/HttpReply.h"
#include "platform/nmhttp/Socket.h"

using Socket::TStatus;

namespace {

constexpr uint16_t DefaultHttpPort = 80;
constexpr std::size_t BlockSize = 8192;

using Text::EqualNoCase;

// Milliseconds left before a deadline, for a wait; -1 when there is none.
class TDeadline {
public:
  explicit TDeadline(int timeoutMs)
      : m_bounded(timeoutMs > 0), m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  int Remaining() const {
    if (!m_bounded) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
    // A passed deadline gives 0, because the waits would take a negative number as no bound.
    return left.count() > 0 ? (int)left.count() : 0;
  }

private:
  bool m_bounded;
  std::chrono::steady_clock::time_point m_end;
};

// The parts of an absolute http:// URL.
struct TTarget {
  std::string Host;
  uint16_t Port = DefaultHttpPort;
  std::string PathAndQuery = "/";

  std::string HostAndPort() const {
    return Port == DefaultHttpPort ? Host : Host + ":" + std::to_string(Port);
  }
};

// http://host[:port][/path][?query]; false for anything else.
bool ParseUrl(std::string_view url, TTarget& target) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || !EqualNoCase(url.substr(0, scheme.size()), scheme)) return false;
  url.remove_prefix(scheme.size());
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    // Five digits keep the number at 99999 or less, so it cannot overflow before the range check.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (unsigned)(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    target.Port = (uint16_t)port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  target.Host = std::string(authority);
  if (rest.empty())
    target.PathAndQuery = "/";
  else if (rest.front() == '?')
    target.PathAndQuery = "/" + std::string(rest);
  else
    target.PathAndQuery = std::string(rest);
  return true;
}

std::string Wire(const std::vector<std::string>& lines) {
  std::string wire;
  for (const std::string& line : lines) wire += line + "\r\n";
  return wire + "\r\n";
}

}  // namespace

TNMHTTP::TNMHTTP(TComponent* owner) : TComponent(owner), DownloadLimit(TARVO_DOWNLOAD_LIMIT_SECONDS * 1000) {
#ifdef TARVO_DOWNLOAD_LIMIT_OVERRIDABLE
  // Fractions count: "0.5" gives 500 ms. Text that is not a number gives 0, which means no limit.
  if (const char* seconds = std::getenv("TARVO_DOWNLOAD_LIMIT_SECONDS"); seconds && *seconds)
    DownloadLimit = (int)(std::strtod(seconds, nullptr) * 1000);
#endif
}
TNMHTTP::~TNMHTTP() = default;

// Sets a flag that Get notices at its next CheckAbort; a wait under way is not interrupted. Get
// clears the flag when it starts, so an earlier call has no effect on it.
void TNMHTTP::Abort() { m_abortRequested = true; }

void TNMHTTP::CheckAbort() const {
  if (m_abortRequested) throw ENMHttpError("Transfer aborted");
}

int TNMHTTP::WaitBound(int timeoutMs) const {
  if (!m_downloadBounded) return timeoutMs;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_downloadEnd - std::chrono::steady_clock::now());
  int leftMs = left.count() > 0 ? (int)left.count() : 0;
  // The shorter bound wins, a negative timeoutMs counting as endless. With 5000 ms of the download
  // left, 20000 and -1 both give 5000, while 3000 stays 3000. Once the time is up the result is 0.
  return timeoutMs < 0 || leftMs < timeoutMs ? leftMs : timeoutMs;
}

bool TNMHTTP::DownloadTimeUp(int timeoutMs, int bound) const {
  // A bound of 5000 for a timeoutMs of 20000 shows that the download limit was the shorter one.
  // Pass the bound the wait really used, since a fresh WaitBound would give another number.
  return m_downloadBounded && (timeoutMs < 0 || bound < timeoutMs);
}

void TNMHTTP::DownloadTookTooLong() {
  // The event comes before the throw, so a handler that calls Abort makes Get raise "Transfer
  // aborted" instead.
  if (OnConnectionFailed) OnConnectionFailed(this);
  CheckAbort();
  throw ENMHttpError("The download took longer than " + std::to_string(DownloadLimit) + " ms");
}

void TNMHTTP::Get(const std::string& url) {
  m_abortRequested = false;
  m_status = -1;
  Header.clear();
  Body.clear();
  BytesRecvd = 0;
  BytesTotal = 0;
  m_downloadBounded = DownloadLimit > 0;
  // Fixed once, so a handler that changes DownloadLimit does not move the end of this transfer.
  if (m_downloadBounded) m_downloadEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(DownloadLimit);

  TTarget target;
  if (!ParseUrl(url, target)) throw ENMHttpError("Not an http URL: " + url);
  if (Port != 0) target.Port = Port;
  // Started for this transfer only, and released however it ends.
  Socket::TSocketLibrary sockets;
  if (!sockets.Ready()) throw ENMHttpError("The socket library cannot be started");

  // The waits know a negative value as unbounded, so a TimeOut of 0 has to become -1.
  const int timeoutMs = TimeOut > 0 ? TimeOut : -1;
  const bool viaProxy = !Proxy.empty();
  std::vector<Socket::TAddress> addresses = viaProxy
      ? ResolveHost(Proxy, ProxyPort, true, timeoutMs)
      : ResolveHost(target.Host, target.Port, false, timeoutMs);
  // Declared after the library object and so destroyed before it: the handle is closed while the
  // library is still started, even when something below throws.
  Socket::TSocket socket = ConnectTo(addresses, timeoutMs);

  const std::string host = target.HostAndPort();
  // A proxy needs the full URL in the request line; a server reached directly gets just the path
  // and query.
  HeaderInfo = {
      "GET " + (viaProxy ? "http://" + host + target.PathAndQuery : target.PathAndQuery) + " HTTP/1.0",
      "Host: " + host,
      "Accept: */*",
      "Content-type: application/x-www-form-urlencoded",
      "User-Agent: TarvoPalm-NMHTTP/1.0",
  };
  // The connection is already open, so a handler can change HeaderInfo but no longer where the
  // request goes.
  if (OnAboutToSend) OnAboutToSend(this);
  CheckAbort();

  SendRequest(socket.Handle(), timeoutMs);
  ReceiveReply(socket.Handle(), timeoutMs);
  // Closed first, so the handlers called by FinishReply run without an open connection.
  socket.Reset();
  FinishReply();
}

std::vector<Socket::TAddress> TNMHTTP::ResolveHost(std::string host, uint16_t port, bool viaProxy, int timeoutMs) {
  // A handler that reports the failure handled gets one more lookup, of the
  // proxy as it left it when the request goes through one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Taken anew for each attempt, because the first lookup and the handler use up download time.
    const int bound = WaitBound(timeoutMs);
    auto found = HostLookup::LookUpHost(host, port, bound);
    if (found) {
      if (OnHostResolved) OnHostResolved(this);
      CheckAbort();
      return std::move(found).Value();
    }
    if (found.Error().Kind == HostLookup::TLookupError::TimedOut) {
      if (DownloadTimeUp(timeoutMs, bound)) DownloadTookTooLong();
      throw ENMHttpError(found.Message());
    }
    bool handled = false;
    if (OnInvalidHost) OnInvalidHost(handled);
    CheckAbort();
    if (!handled) break;
    if (viaProxy) {
      host = Proxy;
      port = ProxyPort;
    }
  }
  throw ENMHttpError("Invalid host: " + host);
}

Socket::TSocket TNMHTTP::ConnectTo(const std::vector<Socket::TAddress>& addresses, int timeoutMs) {
  // One deadline covers the whole list, so when there is a bound, each address gets what the
  // earlier ones left.
  const TDeadline deadline(WaitBound(timeoutMs));
  std::string reason = "Connection refused";
  for (const Socket::TAddress& address : addresses) {
    TStatus result;
    Socket::TSocket socket(Socket::StartConnect(address, result));
    if (result == TStatus::WouldBlock) {
      result = Socket::WaitWritable(socket.Handle(), deadline.Remaining());
      if (result == TStatus::Done) result = Socket::ConnectOutcome(socket.Handle());
    }
    if (result == TStatus::Done) return socket;
    if (result == TStatus::TimedOut) {
      reason = "Connection timed out";
      break;
    }
    // "Connection refused" stands if every address refused. One other failure changes the reason,
    // and a later refusal does not change it back.
    if (result != TStatus::Refused) reason = "Connection failed";
  }
  if (OnConnectionFailed) OnConnectionFailed(this);
  CheckAbort();
  throw ENMHttpError(reason);
}

void TNMHTTP::SendRequest(Socket::THandle socket, int timeoutMs) {
  const std::string wire = Wire(HeaderInfo);
  std::size_t offset = 0;
  // Sends first and waits when the socket takes nothing. A send may be partial: 120 of 200 bytes
  // moves offset to 120 and leaves 80.
  while (offset < wire.size()) {
    std::size_t sent = 0;
    TStatus result = Socket::Send(socket, wire.data() + offset, wire.size() - offset, sent);
    if (result == TStatus::Done) {
      offset += sent;
      continue;
    }
    if (result != TStatus::WouldBlock) throw ENMHttpError("Sending the request failed");
    const int bound = WaitBound(timeoutMs);
    result = Socket::WaitWritable(socket, bound);
    if (result == TStatus::TimedOut && DownloadTimeUp(timeoutMs, bound)) DownloadTookTooLong();
    if (result == TStatus::TimedOut) throw ENMHttpError("Timed out sending the request");
    if (result != TStatus::Done) throw ENMHttpError("Sending the request failed");
  }
}

void TNMHTTP::WaitForReply(Socket::THandle socket, int timeoutMs) {
  // Each wait gets the full TimeOut again, so a slow but steady reply is held back by the download
  // limit alone.
  const int bound = WaitBound(timeoutMs);
  TStatus result = Socket::WaitReadable(socket, bound);
  if (result == TStatus::TimedOut && DownloadTimeUp(timeoutMs, bound)) DownloadTookTooLong();
  if (result == TStatus::TimedOut) throw ENMHttpError("Timed out waiting for the reply");
  if (result != TStatus::Done) throw ENMHttpError("Receiving the reply failed");
}

void TNMHTTP::ReceiveReply(Socket::THandle socket, int timeoutMs) {
  HttpReply::TReader reader(MaxHeaderSize, MaxBodySize);
  bool headerTaken = false;
  // Hands on what one step of the reader brought; true once the reply is whole.
  auto take = [&](const TResult<HttpReply::TStep>& step) {
    // Comes before the error check, so Header and the status are set even when this same step
    // failed, as with refused framing.
    if (!headerTaken && reader.HeaderRead()) {
      headerTaken = true;
      Header = reader.Header();
      m_status = reader.Status();
      BytesTotal = (uint32_t)reader.Announced();
    }
    if (!step) throw ENMHttpError(step.Message());
    if (step.Value().HasBody) AddBlock(step.Value().Body);
    return step.Value().Complete;
  };

  char block[BlockSize];
  for (;;) {
    WaitForReply(socket, timeoutMs);
    std::size_t received = 0;
    TStatus result = Socket::Receive(socket, block, sizeof block, received);
    if (result == TStatus::WouldBlock) continue;
    // End completes a body that runs to the close; for a reply cut short it returns an error,
    // which take raises.
    if (result == TStatus::Closed) {
      take(reader.End());
      return;
    }
    // A reset is never the end of a body: what came so far may be cut short.
    if (result != TStatus::Done) throw ENMHttpError("Receiving the reply failed");
    // Returns as soon as the reply is whole, without waiting for the peer to close.
    if (take(reader.Take(std::string_view(block, received)))) return;
  }
}

void TNMHTTP::AddBlock(std::string_view block) {
  // The piece is copied now because the reader's view lasts until its next step, and before the
  // event so that the handler finds it in Body.
  Body.append(block);
  BytesRecvd += (uint32_t)block.size();
  if (OnPacketRecvd) OnPacketRecvd(this);
  CheckAbort();
}

void TNMHTTP::FinishReply() {
  // An error status such as 404 goes to OnFailure without an exception. A redirect such as 302, or
  // a reply without a status code (-1), raises neither event, and Get returns normally.
  if (m_status > 399) {
    if (OnFailure) OnFailure(CmdType::CmdGET);
  } else if (m_status >= 0 && m_status < 299) {
    if (OnSuccess) OnSuccess(CmdType::CmdGET);
  }
  CheckAbort();
}
