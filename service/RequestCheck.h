// Whether a request is one the service takes, once the HTTP parser has
// read its head (or given up on it), and what of it the answer and the
// connection need. A request refused here gets one plain-text answer and
// its connection is closed: what follows it cannot be told apart from its
// rest.
#ifndef TARVOPALM_SERVICE_REQUESTCHECK_H
#define TARVOPALM_SERVICE_REQUESTCHECK_H

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RateService {

// The longest head taken, request line included.
constexpr std::size_t MaxRequestHead = 16 * 1024;
// The longest body taken (a body is read and dropped: no answer takes one).
constexpr std::size_t MaxRequestBody = 64 * 1024;

using TRequestHeader = boost::beast::http::request_header<>;

// A request the service takes, as its answer and its connection need it.
struct TRequest {
  std::string Line;  // "METHOD TARGET HTTP/1.x", for the log
  std::string Method, Target;
  bool Http10 = false;
  bool KeepsConnection = false;  // HTTP/1.1 without "close" in its Connection header
  bool ExpectsContinue = false;  // "Expect: 100-continue"
  std::uint64_t BodyLength = 0;
  std::optional<std::string> Authorization;  // the first Proxy-Authorization's value
  std::optional<std::string> ForwardedFor;   // the last entry of X-Forwarded-For, when it is an address
  // A web browser's: its Accept names text/html, or it is Internet
  // Explorer, whose Accept names no text type (and which offers to save
  // what it cannot show).
  bool FromBrowser = false;
};

// A request refused before it is answered.
struct TRefusal {
  unsigned Status = 0;  // 0: not refused
  const char* Reason = "";  // the one line of the answer's body
  explicit operator bool() const { return Status != 0; }
};

// The refusal of a head the parser gave up on with error; header: what it
// had read of it, unread: what it had not taken yet (the head from its
// start, when its request line was not read). Nothing (Status 0) for a
// connection that ended or failed before its request began.
TRefusal RefusalOfUnreadHead(const boost::beast::error_code& error, const TRequestHeader& header,
                             std::string_view unread);
// The request line of such a head, as much of it as came, for the log.
std::string LineOfUnreadHead(const TRequestHeader& header, std::string_view unread);

// The refusal of a head the parser read whole, or none.
TRefusal CheckRequest(const TRequestHeader& header);
// What the service takes of a head CheckRequest let through; keepAlive is
// the parser's view of the connection.
TRequest TakeRequest(const TRequestHeader& header, bool keepAlive, std::uint64_t bodyLength);

// The headers the request log names, as much of them as came; empty for
// one the request did not send.
struct TLoggedHeaders {
  std::string Referer, UserAgent;
};
TLoggedHeaders LoggedHeaders(const TRequestHeader& header);

// The number of CR LF pairs bytes starts with: empty lines before a
// request line, which are passed over.
std::size_t LeadingEmptyLines(std::string_view bytes);

// An address as the service writes it: IPv4 dotted, IPv6 in its short
// form, an IPv4-mapped IPv6 address as the IPv4 one it maps.
std::string AddressText(const boost::asio::ip::address& address);

// A request head read from bytes as the server reads one from its
// connection, at most piece bytes at a time: whether it has all come, and
// whether it is taken. ended: the client sends nothing more.
struct TRequestHead {
  enum TState { Incomplete, Taken, Refused } State = Incomplete;
  TRequest Request;  // Taken
  TRefusal Refusal;  // Refused
  std::string Line;  // the request line, or as much of it as came
  TLoggedHeaders Logged;  // Taken or Refused
  std::size_t Size = 0;  // Taken: of the head, the empty lines before it included
};
TRequestHead ReadRequestHead(std::string_view bytes, bool ended, std::size_t piece = std::string_view::npos);

}  // namespace RateService

#endif
