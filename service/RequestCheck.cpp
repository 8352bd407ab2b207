#include "service/RequestCheck.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>

#include "platform/base/Text.h"

namespace RateService {
namespace http = boost::beast::http;

namespace {

std::string_view View(boost::beast::string_view text) { return std::string_view(text.data(), text.size()); }

// The methods HTTP defines: the service answers GET and HEAD, and refuses
// the others with 405 (CONNECT with 403: it is not a proxy); any other is
// one it does not know.
bool IsKnownMethod(std::string_view method) {
  for (const std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
    if (method == known) return true;
  return false;
}

// A Host value is an authority without userinfo: a name, an IPv4 address
// or an IPv6 one in brackets, and a port.
bool IsHostValue(std::string_view value) {
  for (const char c : value) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
    if (!allowed) return false;
  }
  return true;
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

TRefusal Refused(unsigned status, const char* reason) { return TRefusal{status, reason}; }

// What the target of a request the service may answer is: a path, or an
// http URL (the absolute form a client sends a proxy) without user and
// password; CONNECT's authority and OPTIONS's "*" are left to their
// refusals.
TRefusal CheckTarget(std::string_view method, std::string_view target) {
  for (const char c : target)
    if ((unsigned char)c >= 0x80) return Refused(400, "Bad request: a byte outside ASCII in the target");
  if (target.front() == '/' || method == "CONNECT" || (method == "OPTIONS" && target == "*")) return {};
  std::size_t colon = 0;
  while (colon < target.size() && IsSchemeCharacter(target[colon])) ++colon;
  if (colon == 0 || target.substr(colon, 3) != "://")
    return Refused(400, "Bad request: a target that is neither a path nor an http:// URL");
  if (!Text::EqualNoCase(target.substr(0, colon), "http"))
    return Refused(400, "Bad request: a URL of another scheme than http");
  const std::string_view rest = target.substr(colon + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos)
    return Refused(400, "Bad request: a user and password in the URL");
  return {};
}

// The version of a request line the parser refused for it: one of HTTP's
// form (HTTP/1.0 and HTTP/1.1 are taken) is not supported; anything else
// is no request line.
TRefusal RefusalOfVersion(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return Refused(400, "Bad request: not METHOD TARGET HTTP/1.x");
  std::string_view version = line.substr(second + 1);
  version = version.substr(0, version.find_first_of("\r\n"));
  const bool http = version.size() == 8 && Text::StartsWith(version, "HTTP/") && version[5] >= '0' &&
                    version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (http && version != "HTTP/1.0" && version != "HTTP/1.1")
    return Refused(505, "HTTP version not supported: HTTP/1.0 and HTTP/1.1 are");
  return Refused(400, "Bad request: not METHOD TARGET HTTP/1.x");
}

bool HasRequestLine(const TRequestHeader& header) { return !header.target().empty(); }

}  // namespace

std::size_t LeadingEmptyLines(std::string_view bytes) {
  std::size_t skipped = 0;
  while (bytes.substr(skipped, 2) == "\r\n") skipped += 2;
  return skipped;
}

std::string AddressText(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

std::string LineOfUnreadHead(const TRequestHeader& header, std::string_view unread) {
  if (HasRequestLine(header))
    return std::string(View(header.method_string())) + " " + std::string(View(header.target())) +
           (header.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
  std::string_view line = unread.substr(0, std::min(unread.find('\n'), MaxRequestHead));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

TRefusal RefusalOfUnreadHead(const boost::beast::error_code& error, const TRequestHeader& header,
                             std::string_view unread) {
  // The parser may have waited for the head's end before it read the
  // request line: whether that line had ended tells a long line from a
  // large head.
  if (error == http::error::header_limit)
    return HasRequestLine(header) || unread.substr(0, MaxRequestHead).find('\n') != std::string_view::npos
               ? Refused(431, "Request header too large")
               : Refused(414, "Request line too long");
  if (error == http::error::body_limit) return Refused(413, "Request body too large");
  if (error == http::error::bad_version) return RefusalOfVersion(LineOfUnreadHead(header, unread));
  if (error == http::error::bad_method) return Refused(400, "Bad request: not METHOD TARGET HTTP/1.x");
  if (error == http::error::bad_target)
    return Refused(400, "Bad request: a control byte, a blank or nothing as the target");
  if (error == http::error::bad_field) return Refused(400, "Bad request: a header line that is not NAME: VALUE");
  if (error == http::error::bad_value) return Refused(400, "Bad request: a control byte in a header");
  if (error == http::error::bad_line_ending) return Refused(400, "Bad request: a line that does not end in CR LF");
  if (error == http::error::bad_content_length) return Refused(400, "Bad request: Content-Length is not a number");
  if (error == http::error::multiple_content_length)
    return Refused(400, "Bad request: two Content-Length headers that differ");
  if (error == http::error::bad_transfer_encoding)
    return Refused(501, "Transfer codings are not taken: send a body with Content-Length");
  if (error == http::error::partial_message) return Refused(400, "Bad request: incomplete");
  if (error.category() == http::make_error_code(http::error::bad_method).category() &&
      error != http::error::end_of_stream)
    return Refused(400, "Bad request");
  return {};  // the connection ended or failed: nobody to answer
}

TRefusal CheckRequest(const TRequestHeader& header) {
  const std::string_view method = View(header.method_string());
  if (!IsKnownMethod(method)) return Refused(501, "Method not implemented: GET and HEAD are answered");
  if (header.count(http::field::transfer_encoding) != 0)
    return Refused(501, "Transfer codings are not taken: send a body with Content-Length");
  const std::size_t hosts = header.count(http::field::host);
  if (hosts > 1) return Refused(400, "Bad request: two Host headers");
  if (hosts == 0 && header.version() == 11) return Refused(400, "Bad request: an HTTP/1.1 request without Host");
  if (hosts == 1 && !IsHostValue(View(header[http::field::host])))
    return Refused(400, "Bad request: a Host that is not HOST[:PORT]");
  return CheckTarget(method, View(header.target()));
}

TRequest TakeRequest(const TRequestHeader& header, bool keepAlive, std::uint64_t bodyLength) {
  TRequest request;
  request.Method = std::string(View(header.method_string()));
  request.Target = std::string(View(header.target()));
  request.Http10 = header.version() == 10;
  request.Line = request.Method + " " + request.Target + (request.Http10 ? " HTTP/1.0" : " HTTP/1.1");
  request.KeepsConnection = !request.Http10 && keepAlive;
  request.ExpectsContinue = Text::EqualNoCase(View(header[http::field::expect]), "100-continue");
  request.BodyLength = bodyLength;
  if (const auto found = header.find(http::field::proxy_authorization); found != header.end())
    request.Authorization = std::string(View(found->value()));
  // Each proxy on the way adds the address it got the request from; the
  // last entry is the one the nearest proxy saw.
  std::string_view last;
  for (const auto& field : header)
    if (Text::EqualNoCase(View(field.name_string()), "X-Forwarded-For")) last = View(field.value());
  last = Text::Trim(last.substr(last.rfind(',') == std::string_view::npos ? 0 : last.rfind(',') + 1));
  boost::system::error_code invalid;
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(last), invalid);
  if (!last.empty() && !invalid) request.ForwardedFor = AddressText(address);
  const std::string_view agent = View(header[http::field::user_agent]);
  request.FromBrowser = View(header[http::field::accept]).find("text/html") != std::string_view::npos ||
                        agent.find("MSIE ") != std::string_view::npos ||
                        agent.find("Trident/") != std::string_view::npos;
  return request;
}

TLoggedHeaders LoggedHeaders(const TRequestHeader& header) {
  TLoggedHeaders logged;
  if (const auto found = header.find(http::field::referer); found != header.end())
    logged.Referer = std::string(View(found->value()));
  if (const auto found = header.find(http::field::user_agent); found != header.end())
    logged.UserAgent = std::string(View(found->value()));
  return logged;
}

TRequestHead ReadRequestHead(std::string_view bytes, bool ended, std::size_t piece) {
  TRequestHead head;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(MaxRequestHead);
  parser.body_limit(MaxRequestBody);
  const std::size_t step = piece == std::string_view::npos ? bytes.size() : std::max<std::size_t>(piece, 1);
  std::size_t taken = LeadingEmptyLines(bytes), offered = taken;  // offered: what has come so far
  boost::beast::error_code error;
  for (;;) {
    if (offered > taken) {
      taken += parser.put(boost::asio::buffer(bytes.data() + taken, offered - taken), error);
      if (parser.is_header_done() || (error && error != http::error::need_more)) break;
      error = {};
    }
    if (offered < bytes.size()) {
      offered = std::min(bytes.size(), offered + step);
      continue;
    }
    // What has come is read, and the head is not whole.
    if (!ended || !parser.got_some()) {
      head.Line = LineOfUnreadHead(parser.get(), bytes.substr(taken));
      return head;
    }
    parser.put_eof(error);
    break;
  }
  head.Line = LineOfUnreadHead(parser.get(), bytes.substr(taken));
  head.Logged = LoggedHeaders(parser.get());
  head.Refusal = error ? RefusalOfUnreadHead(error, parser.get(), bytes.substr(taken)) : CheckRequest(parser.get());
  if (head.Refusal) {
    head.State = TRequestHead::Refused;
    return head;
  }
  head.State = TRequestHead::Taken;
  head.Request = TakeRequest(parser.get(), parser.keep_alive(), parser.content_length().value_or(0));
  head.Size = taken;
  return head;
}

}  // namespace RateService
