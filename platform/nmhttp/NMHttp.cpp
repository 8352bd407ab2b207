#include "platform/nmhttp/NMHttp.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/nmhttp/HostLookup.h"
#include "platform/nmhttp/Socket.h"

using nmsocket::TResult;

namespace {

constexpr uint16_t DefaultHttpPort = 80;
constexpr std::size_t BlockSize = 8192;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// "HTTP/x.y NNN ..." gives NNN; anything else -1.
int StatusCode(std::string_view header) {
  if (header.size() < 5 || !EqualNoCase(header.substr(0, 5), "HTTP/")) return -1;
  std::size_t space = header.find(' ');
  if (space == std::string_view::npos || header.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (header[i] < '0' || header[i] > '9') return -1;
    code = code * 10 + (header[i] - '0');
  }
  return code;
}

// The announced body length of a header block; 0 when there is none or it
// is not a number. Values past `ceiling` are reported as ceiling + 1.
uint64_t ContentLength(std::string_view header, uint64_t ceiling) {
  std::size_t start = header.find('\n');
  while (start != std::string_view::npos && start + 1 < header.size()) {
    std::size_t end = header.find('\n', start + 1);
    std::string_view line = header.substr(start + 1, end == std::string_view::npos ? header.npos : end - start - 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), "Content-Length")) {
      std::string_view value = Trim(line.substr(colon + 1));
      if (value.empty()) return 0;
      uint64_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return 0;
        length = length * 10 + (uint64_t)(c - '0');
        if (length > ceiling) return ceiling + 1;
      }
      return length;
    }
    start = end;
  }
  return 0;
}

// Milliseconds left before a deadline, for a wait; -1 when there is none.
class TDeadline {
public:
  explicit TDeadline(int timeoutMs)
      : m_bounded(timeoutMs > 0), m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  int Remaining() const {
    if (!m_bounded) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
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

TNMHTTP::TNMHTTP(TComponent* owner) : TComponent(owner) {}
TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::Abort() { m_abortRequested = true; }

void TNMHTTP::CheckAbort() const {
  if (m_abortRequested) throw ENMHttpError("Transfer aborted");
}

void TNMHTTP::Get(const std::string& url) {
  m_abortRequested = false;
  m_status = -1;
  Header.clear();
  Body.clear();
  BytesRecvd = 0;
  BytesTotal = 0;

  TTarget target;
  if (!ParseUrl(url, target)) throw ENMHttpError("Not an http URL: " + url);
  if (Port != 0) target.Port = Port;
  // Started for this transfer only, and released however it ends.
  nmsocket::TSocketLibrary sockets;
  if (!sockets.Ready()) throw ENMHttpError("The socket library cannot be started");

  const int timeoutMs = TimeOut > 0 ? TimeOut : -1;
  const bool viaProxy = !Proxy.empty();
  std::vector<nmsocket::TAddress> addresses = viaProxy
      ? ResolveHost(Proxy, ProxyPort, true, timeoutMs)
      : ResolveHost(target.Host, target.Port, false, timeoutMs);
  nmsocket::TSocket socket = ConnectTo(addresses, timeoutMs);

  const std::string host = target.HostAndPort();
  HeaderInfo = {
      "GET " + (viaProxy ? "http://" + host + target.PathAndQuery : target.PathAndQuery) + " HTTP/1.0",
      "Host: " + host,
      "Accept: */*",
      "Content-type: application/x-www-form-urlencoded",
      "User-Agent: TarvoPalm-NMHTTP/1.0",
  };
  if (OnAboutToSend) OnAboutToSend(this);
  CheckAbort();

  SendRequest(socket.Handle(), timeoutMs);
  ReceiveReply(socket.Handle(), timeoutMs);
  socket.Reset();
  FinishReply();
}

std::vector<nmsocket::TAddress> TNMHTTP::ResolveHost(std::string host, uint16_t port, bool viaProxy, int timeoutMs) {
  std::vector<nmsocket::TAddress> addresses;
  // A handler that reports the failure handled gets one more lookup, of the
  // proxy as it left it when the request goes through one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (nmhttp::LookUpHost(host, port, timeoutMs, addresses)) {
      case nmhttp::TLookupOutcome::Found:
        if (OnHostResolved) OnHostResolved(this);
        CheckAbort();
        return addresses;
      case nmhttp::TLookupOutcome::TimedOut:
        throw ENMHttpError("Host lookup timed out: " + host);
      case nmhttp::TLookupOutcome::NotFound:
        break;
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

nmsocket::TSocket TNMHTTP::ConnectTo(const std::vector<nmsocket::TAddress>& addresses, int timeoutMs) {
  const TDeadline deadline(timeoutMs);
  std::string reason = "Connection refused";
  for (const nmsocket::TAddress& address : addresses) {
    TResult result;
    nmsocket::TSocket socket(nmsocket::StartConnect(address, result));
    if (result == TResult::WouldBlock) {
      result = nmsocket::WaitWritable(socket.Handle(), deadline.Remaining());
      if (result == TResult::Done) result = nmsocket::ConnectOutcome(socket.Handle());
    }
    if (result == TResult::Done) return socket;
    if (result == TResult::TimedOut) {
      reason = "Connection timed out";
      break;
    }
    if (result != TResult::Refused) reason = "Connection failed";
  }
  if (OnConnectionFailed) OnConnectionFailed(this);
  CheckAbort();
  throw ENMHttpError(reason);
}

void TNMHTTP::SendRequest(nmsocket::THandle socket, int timeoutMs) {
  const std::string wire = Wire(HeaderInfo);
  std::size_t offset = 0;
  while (offset < wire.size()) {
    std::size_t sent = 0;
    TResult result = nmsocket::Send(socket, wire.data() + offset, wire.size() - offset, sent);
    if (result == TResult::Done) {
      offset += sent;
      continue;
    }
    if (result != TResult::WouldBlock) throw ENMHttpError("Sending the request failed");
    result = nmsocket::WaitWritable(socket, timeoutMs);
    if (result == TResult::TimedOut) throw ENMHttpError("Timed out sending the request");
    if (result != TResult::Done) throw ENMHttpError("Sending the request failed");
  }
}

void TNMHTTP::ReceiveReply(nmsocket::THandle socket, int timeoutMs) {
  std::string pending;  // reply bytes before the end of the header block
  bool headerRead = false;
  char block[BlockSize];
  for (;;) {
    TResult result = nmsocket::WaitReadable(socket, timeoutMs);
    if (result == TResult::TimedOut) throw ENMHttpError("Timed out waiting for the reply");
    if (result != TResult::Done) throw ENMHttpError("Receiving the reply failed");
    std::size_t received = 0;
    result = nmsocket::Receive(socket, block, sizeof block, received);
    if (result == TResult::WouldBlock) continue;
    if (result == TResult::Closed) break;
    if (result != TResult::Done) throw ENMHttpError("Receiving the reply failed");

    if (headerRead) {
      if (AddBlock(block, received)) return;
      continue;
    }
    pending.append(block, received);
    // The header block ends with an empty line; bare line feeds are taken too.
    std::size_t headerLength = std::string::npos, bodyStart = 0;
    std::size_t crlf = pending.find("\r\n\r\n"), lf = pending.find("\n\n");
    if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) {
      headerLength = lf + 1;
      bodyStart = lf + 2;
    } else if (crlf != std::string::npos) {
      headerLength = crlf + 2;
      bodyStart = crlf + 4;
    }
    if (headerLength == std::string::npos ? pending.size() > MaxHeaderSize : headerLength > MaxHeaderSize)
      throw ENMHttpError("Reply header too long");
    if (headerLength == std::string::npos) continue;
    Header = pending.substr(0, headerLength);
    headerRead = true;
    m_status = StatusCode(Header);
    uint64_t announced = ContentLength(Header, MaxBodySize);
    if (announced > MaxBodySize) throw ENMHttpError("Reply body too long");
    BytesTotal = (uint32_t)announced;
    if (bodyStart < pending.size() && AddBlock(pending.data() + bodyStart, pending.size() - bodyStart)) return;
  }
  if (!headerRead) throw ENMHttpError("Connection closed before the reply header");
  if (BytesRecvd < BytesTotal) throw ENMHttpError("Connection closed before the end of the body");
}

// Adds one block of the body; true once the announced length is in.
bool TNMHTTP::AddBlock(const char* data, std::size_t size) {
  if (BytesTotal > 0 && size > BytesTotal - BytesRecvd) size = BytesTotal - BytesRecvd;
  if (Body.size() + size > MaxBodySize) throw ENMHttpError("Reply body too long");
  Body.append(data, size);
  BytesRecvd += (uint32_t)size;
  if (OnPacketRecvd) OnPacketRecvd(this);
  CheckAbort();
  return BytesTotal > 0 && BytesRecvd >= BytesTotal;
}

void TNMHTTP::FinishReply() {
  if (m_status > 399) {
    if (OnFailure) OnFailure(CmdType::CmdGET);
  } else if (m_status >= 0 && m_status < 299) {
    if (OnSuccess) OnSuccess(CmdType::CmdGET);
  }
  CheckAbort();
}
