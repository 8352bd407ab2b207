#include "service/RequestHead.h"

#include <algorithm>
#include <optional>

#include "platform/base/Text.h"

namespace RateService {
namespace {

bool IsTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char allowed : std::string_view("!#$%&'*+-.^_`|~"))
    if (c == allowed) return true;
  return false;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!IsTokenCharacter(c)) return false;
  return true;
}

TRequestHead Refusal(TRequestHead head, unsigned status, const char* reason) {
  head.State = TRequestHead::Refused;
  head.Status = status;
  head.Reason = reason;
  return head;
}

// Whether the comma-separated list holds the token (in any case).
bool HasToken(std::string_view list, std::string_view token) {
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (Text::EqualNoCase(Text::Trim(list.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

// The next line of text from offset (its end of line, LF or CR LF, not in
// it), or nothing when its end has not come yet.
std::optional<std::string_view> NextLine(std::string_view text, std::size_t& offset) {
  const std::size_t lf = text.find('\n', offset);
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(offset, lf - offset);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  offset = lf + 1;
  return line;
}

}  // namespace

TRequestHead ReadRequestHead(std::string_view bytes, bool ended) {
  TRequestHead head;
  const bool tooLong = bytes.size() > MaxRequestHead;
  if (tooLong) bytes = bytes.substr(0, MaxRequestHead);
  std::size_t offset = 0;
  // Empty lines before the request line are passed over.
  while (offset < bytes.size() && (bytes[offset] == '\r' || bytes[offset] == '\n')) ++offset;
  const std::size_t lineStart = offset;
  const std::optional<std::string_view> requestLine = NextLine(bytes, offset);
  head.Line = std::string(requestLine ? *requestLine : bytes.substr(lineStart));
  if (!head.Line.empty() && head.Line.back() == '\r') head.Line.pop_back();
  if (!requestLine) {
    if (tooLong) return Refusal(head, 414, "Request line too long");
    if (ended && lineStart < bytes.size()) return Refusal(head, 400, "Bad request: incomplete");
    return head;
  }

  // METHOD SP TARGET SP HTTP/1.x, each part without blanks or control bytes.
  const std::string_view line = *requestLine;
  const std::size_t first = line.find(' '), second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
    return Refusal(head, 400, "Bad request: not METHOD TARGET HTTP/1.x");
  const std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
                         version = line.substr(second + 1);
  if (!IsToken(method)) return Refusal(head, 400, "Bad request: not METHOD TARGET HTTP/1.x");
  if (target.empty()) return Refusal(head, 400, "Bad request: no target");
  for (const char c : target)
    if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7F)
      return Refusal(head, 400, "Bad request: a control byte or a byte outside ASCII in the target");
  if (version != "HTTP/1.0" && version != "HTTP/1.1") {
    const bool http = version.size() == 8 && Text::StartsWith(version, "HTTP/") && version[5] >= '0' &&
                      version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    return http ? Refusal(head, 505, "HTTP version not supported: HTTP/1.0 and HTTP/1.1 are")
                : Refusal(head, 400, "Bad request: not METHOD TARGET HTTP/1.x");
  }

  // NAME: VALUE lines up to an empty one.
  head.Method = std::string(method);
  head.Target = std::string(target);
  head.Version = std::string(version);
  std::optional<std::string> length;
  for (;;) {
    const std::optional<std::string_view> header = NextLine(bytes, offset);
    if (!header) {
      if (tooLong) return Refusal(head, 431, "Request header too large");
      if (ended) return Refusal(head, 400, "Bad request: incomplete");
      return head;
    }
    if (header->empty()) break;
    const std::size_t colon = header->find(':');
    if (colon == std::string_view::npos || !IsToken(header->substr(0, colon)))
      return Refusal(head, 400, "Bad request: a header line that is not NAME: VALUE");
    const std::string_view name = header->substr(0, colon);
    const std::string_view value = Text::Trim(header->substr(colon + 1));
    for (const char c : value)
      if (((unsigned char)c < 0x20 && c != '\t') || c == 0x7F)
        return Refusal(head, 400, "Bad request: a control byte in a header");
    if (Text::EqualNoCase(name, "Transfer-Encoding"))
      return Refusal(head, 501, "Transfer codings are not taken: send a body with Content-Length");
    if (Text::EqualNoCase(name, "Content-Length")) {
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return Refusal(head, 400, "Bad request: Content-Length is not a number");
      if (length && *length != value) return Refusal(head, 400, "Bad request: two Content-Length headers that differ");
      length = std::string(value);
      if (std::stoull(*length) > MaxRequestBody) return Refusal(head, 413, "Request body too large");
      head.BodyLength = (std::size_t)std::stoull(*length);
    } else if (Text::EqualNoCase(name, "Proxy-Authorization")) {
      if (!head.Authorization) head.Authorization = std::string(value);
    } else if (Text::EqualNoCase(name, "Connection")) {
      head.AsksToClose = head.AsksToClose || HasToken(value, "close");
    } else if (Text::EqualNoCase(name, "Expect")) {
      head.ExpectsContinue = Text::EqualNoCase(value, "100-continue");
    } else if (Text::EqualNoCase(name, "Referer")) {
      head.Referer = std::string(value);
    } else if (Text::EqualNoCase(name, "User-Agent")) {
      head.UserAgent = std::string(value);
    }
  }
  head.Size = offset;
  head.State = TRequestHead::Complete;
  return head;
}

}  // namespace RateService
