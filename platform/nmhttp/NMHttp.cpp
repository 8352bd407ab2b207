#include "platform/nmhttp/NMHttp.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/base/Text.h"
#include "platform/nmhttp/HostLookup.h"
#include "platform/nmhttp/Socket.h"

using Socket::TStatus;

namespace {

constexpr uint16_t DefaultHttpPort = 80;
constexpr std::size_t BlockSize = 8192;

using Text::EqualNoCase;
using Text::Trim;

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

// Where the header block in the reply's first bytes ends: headerLength
// bytes of header (the last line's end kept, the empty line not), the body
// from bodyStart. The block ends with an empty line; bare line feeds are
// taken too. headerLength stays npos while the block is not complete.
void FindHeaderEnd(std::string_view pending, std::size_t& headerLength, std::size_t& bodyStart) noexcept {
  const std::size_t crlf = pending.find("\r\n\r\n"), lf = pending.find("\n\n");
  if (lf != std::string_view::npos && (crlf == std::string_view::npos || lf < crlf)) {
    headerLength = lf + 1;
    bodyStart = lf + 2;
  } else if (crlf != std::string_view::npos) {
    headerLength = crlf + 2;
    bodyStart = crlf + 4;
  }
}

// How the end of a reply body is known.
enum class TFraming {
  Length,   // Content-Length: that many bytes
  Chunked,  // Transfer-Encoding: chunked: up to the last chunk and its trailer
  Close,    // neither: everything up to the orderly close of the connection
};

// The values of every header line named `name` (without regard to case),
// trimmed, in their order.
std::vector<std::string_view> HeaderValues(std::string_view header, std::string_view name) {
  std::vector<std::string_view> values;
  std::size_t start = header.find('\n');
  while (start != std::string_view::npos && start + 1 < header.size()) {
    std::size_t end = header.find('\n', start + 1);
    std::string_view line = header.substr(start + 1, end == std::string_view::npos ? header.npos : end - start - 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), name))
      values.push_back(Trim(line.substr(colon + 1)));
    start = end;
  }
  return values;
}

// The framing of a reply from its header block, and for a length its value
// (values past `ceiling` are reported as ceiling + 1). Raises for framing
// that cannot be trusted: a length that is not a number, lengths that
// differ, a length beside a transfer coding, a coding other than chunked.
TFraming ReplyFraming(std::string_view header, uint64_t ceiling, uint64_t& length) {
  length = 0;
  const std::vector<std::string_view> codings = HeaderValues(header, "Transfer-Encoding");
  const std::vector<std::string_view> lengths = HeaderValues(header, "Content-Length");
  if (!codings.empty()) {
    if (!lengths.empty()) throw ENMHttpError("Reply has both a Content-Length and a Transfer-Encoding");
    if (codings.size() != 1 || !EqualNoCase(codings.front(), "chunked"))
      throw ENMHttpError("Unsupported Transfer-Encoding in the reply");
    return TFraming::Chunked;
  }
  if (lengths.empty()) return TFraming::Close;
  for (std::string_view value : lengths)
    if (value != lengths.front()) throw ENMHttpError("Reply has differing Content-Length headers");
  std::string_view value = lengths.front();
  if (value.empty()) throw ENMHttpError("Reply has an empty Content-Length");
  for (char c : value) {
    if (c < '0' || c > '9') throw ENMHttpError("Reply has a Content-Length that is not a number");
    if (length <= ceiling) length = length * 10 + (uint64_t)(c - '0');
  }
  if (length > ceiling) length = ceiling + 1;
  return TFraming::Length;
}

// Takes a chunked body apart as it comes in: hexadecimal chunk sizes
// (optionally followed by extensions, which are ignored), each size line and
// each chunk's data ended by CR LF, the last chunk of size 0, then trailer
// lines up to an empty line. Anything else raises.
class TChunkedBody {
public:
  TChunkedBody(std::size_t maxBody, std::size_t maxLine) : m_maxBody(maxBody), m_maxLine(maxLine) {}

  // Takes the next bytes; true once the trailer's empty line is in (bytes
  // after it are not taken).
  bool Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && m_state != TState::Done;) {
      if (m_state == TState::Data) {
        std::size_t take = size - i < m_left ? size - i : (std::size_t)m_left;
        m_body.append(data + i, take);
        m_left -= take;
        i += take;
        if (m_left == 0) m_state = TState::DataEnd;
        continue;
      }
      const char c = data[i++];
      if (m_state == TState::DataEnd) {
        if (c != (m_line.empty() ? '\r' : '\n')) Fail("chunk data not ended by CR LF");
        if (m_line.empty()) {
          m_line += c;
        } else {
          m_line.clear();
          m_state = TState::SizeLine;
        }
        continue;
      }
      // A size line or a trailer line.
      if (c == '\n') {
        if (m_line.empty() || m_line.back() != '\r') Fail("line not ended by CR LF");
        m_line.pop_back();
        if (m_state == TState::SizeLine)
          SizeLine();
        else if (m_line.empty())
          m_state = TState::Done;
        else if (m_line.find(':') == std::string::npos)
          Fail("trailer line without a name");
        m_line.clear();
        continue;
      }
      if (m_line.size() >= m_maxLine) Fail("line too long");
      if (!m_line.empty() && m_line.back() == '\r') Fail("bare CR");
      m_line += c;
    }
    return m_state == TState::Done;
  }

  std::string& Body() { return m_body; }

private:
  enum class TState { SizeLine, Data, DataEnd, Trailer, Done };

  [[noreturn]] static void Fail(const char* what) {
    throw ENMHttpError(std::string("Bad chunked reply body: ") + what);
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void SizeLine() {
    std::size_t i = 0;
    uint64_t chunk = 0;
    for (; i < m_line.size() && HexDigit(m_line[i]) >= 0; ++i) {
      chunk = chunk * 16 + (uint64_t)HexDigit(m_line[i]);
      if (chunk > m_maxBody) throw ENMHttpError("Reply body too long");
    }
    if (i == 0) Fail("chunk size is not a hexadecimal number");
    if (i < m_line.size() && m_line[i] != ';') Fail("chunk size is not a hexadecimal number");
    if (m_body.size() + chunk > m_maxBody) throw ENMHttpError("Reply body too long");
    m_left = chunk;
    m_state = chunk == 0 ? TState::Trailer : TState::Data;
  }

  std::size_t m_maxBody, m_maxLine;
  TState m_state = TState::SizeLine;
  std::string m_line;
  uint64_t m_left = 0;
  std::string m_body;
};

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

TNMHTTP::TNMHTTP(TComponent* owner) : TComponent(owner), DownloadLimit(TARVO_DOWNLOAD_LIMIT_SECONDS * 1000) {
#ifdef TARVO_DOWNLOAD_LIMIT_OVERRIDABLE
  if (const char* seconds = std::getenv("TARVO_DOWNLOAD_LIMIT_SECONDS"); seconds && *seconds)
    DownloadLimit = (int)(std::strtod(seconds, nullptr) * 1000);
#endif
}
TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::Abort() { m_abortRequested = true; }

void TNMHTTP::CheckAbort() const {
  if (m_abortRequested) throw ENMHttpError("Transfer aborted");
}

int TNMHTTP::WaitBound(int timeoutMs) const {
  if (!m_downloadBounded) return timeoutMs;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_downloadEnd - std::chrono::steady_clock::now());
  int leftMs = left.count() > 0 ? (int)left.count() : 0;
  return timeoutMs < 0 || leftMs < timeoutMs ? leftMs : timeoutMs;
}

bool TNMHTTP::DownloadTimeUp(int timeoutMs, int bound) const {
  return m_downloadBounded && (timeoutMs < 0 || bound < timeoutMs);
}

void TNMHTTP::DownloadTookTooLong() {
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
  if (m_downloadBounded) m_downloadEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(DownloadLimit);

  TTarget target;
  if (!ParseUrl(url, target)) throw ENMHttpError("Not an http URL: " + url);
  if (Port != 0) target.Port = Port;
  // Started for this transfer only, and released however it ends.
  Socket::TSocketLibrary sockets;
  if (!sockets.Ready()) throw ENMHttpError("The socket library cannot be started");

  const int timeoutMs = TimeOut > 0 ? TimeOut : -1;
  const bool viaProxy = !Proxy.empty();
  std::vector<Socket::TAddress> addresses = viaProxy
      ? ResolveHost(Proxy, ProxyPort, true, timeoutMs)
      : ResolveHost(target.Host, target.Port, false, timeoutMs);
  Socket::TSocket socket = ConnectTo(addresses, timeoutMs);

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

std::vector<Socket::TAddress> TNMHTTP::ResolveHost(std::string host, uint16_t port, bool viaProxy, int timeoutMs) {
  // A handler that reports the failure handled gets one more lookup, of the
  // proxy as it left it when the request goes through one.
  for (int attempt = 0; attempt < 2; ++attempt) {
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
    if (result != TStatus::Refused) reason = "Connection failed";
  }
  if (OnConnectionFailed) OnConnectionFailed(this);
  CheckAbort();
  throw ENMHttpError(reason);
}

void TNMHTTP::SendRequest(Socket::THandle socket, int timeoutMs) {
  const std::string wire = Wire(HeaderInfo);
  std::size_t offset = 0;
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

bool TNMHTTP::WaitForReply(Socket::THandle socket, int timeoutMs) {
  const int bound = WaitBound(timeoutMs);
  TStatus result = Socket::WaitReadable(socket, bound);
  if (result == TStatus::TimedOut && DownloadTimeUp(timeoutMs, bound)) DownloadTookTooLong();
  if (result == TStatus::TimedOut) throw ENMHttpError("Timed out waiting for the reply");
  if (result != TStatus::Done) throw ENMHttpError("Receiving the reply failed");
  return true;
}

void TNMHTTP::ReceiveReply(Socket::THandle socket, int timeoutMs) {
  std::string pending;  // reply bytes before the end of the header block
  bool headerRead = false;
  TFraming framing = TFraming::Close;
  std::string unframed;  // a body that ends with the connection, until it does
  TChunkedBody chunked(MaxBodySize, MaxHeaderSize);
  char block[BlockSize];

  // Takes body bytes as the framing says; true once the body is complete.
  auto takeBody = [&](const char* data, std::size_t size) {
    switch (framing) {
      case TFraming::Length:
        return AddBlock(data, size);
      case TFraming::Chunked:
        if (!chunked.Feed(data, size)) return false;
        AddBlock(chunked.Body().data(), chunked.Body().size());
        return true;
      case TFraming::Close:
        if (unframed.size() + size > MaxBodySize) throw ENMHttpError("Reply body too long");
        unframed.append(data, size);
        return false;
    }
    return false;
  };

  for (;;) {
    WaitForReply(socket, timeoutMs);
    std::size_t received = 0;
    TStatus result = Socket::Receive(socket, block, sizeof block, received);
    if (result == TStatus::WouldBlock) continue;
    if (result == TStatus::Closed) break;
    // A reset is never the end of a body: what came so far may be cut short.
    if (result != TStatus::Done) throw ENMHttpError("Receiving the reply failed");

    if (headerRead) {
      if (takeBody(block, received)) return;
      continue;
    }
    pending.append(block, received);
    std::size_t headerLength = std::string::npos, bodyStart = 0;
    FindHeaderEnd(pending, headerLength, bodyStart);
    if (headerLength == std::string::npos ? pending.size() > MaxHeaderSize : headerLength > MaxHeaderSize)
      throw ENMHttpError("Reply header too long");
    if (headerLength == std::string::npos) continue;
    Header = pending.substr(0, headerLength);
    headerRead = true;
    m_status = StatusCode(Header);
    uint64_t announced = 0;
    framing = ReplyFraming(Header, MaxBodySize, announced);
    if (announced > MaxBodySize) throw ENMHttpError("Reply body too long");
    BytesTotal = (uint32_t)announced;
    if (framing == TFraming::Length && announced == 0) return;
    if (bodyStart < pending.size() && takeBody(pending.data() + bodyStart, pending.size() - bodyStart)) return;
  }
  if (!headerRead) throw ENMHttpError("Connection closed before the reply header");
  if (framing == TFraming::Chunked) throw ENMHttpError("Connection closed before the last chunk");
  if (BytesRecvd < BytesTotal) throw ENMHttpError("Connection closed before the end of the body");
  if (framing == TFraming::Close && !unframed.empty()) AddBlock(unframed.data(), unframed.size());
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
