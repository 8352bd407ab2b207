// The request log's line: who asked what, and what they got, in the
// combined log format that web servers write and log tools read:
//
//   PEER - USER [TIME] "REQUEST LINE" STATUS BYTES "REFERER" "USER-AGENT"
//
// USER is the proxy user the request named when that user is in the users
// file ("-" otherwise); never a password. TIME is when the request came,
// in UTC ("[14/Jun/2024:12:15:00 +0000]"). The request line is as the
// client sent it, escaped (EscapedForLog) and cut to a bounded length,
// without the user and password an absolute target may carry; the two
// headers are escaped and cut the same way. BYTES is the body's, "-" for
// none; STATUS 0 means no answer was sent whole. A field not known is "-".
#ifndef TARVOPALM_SERVICE_REQUESTLOG_H
#define TARVOPALM_SERVICE_REQUESTLOG_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace RateService {

struct TRequestLogEntry {
  std::string Peer;  // the client's address
  std::string User;  // empty: none
  std::string Line;  // the request line, or as much of it as came
  unsigned Status = 0;
  std::size_t Bytes = 0;  // of the body
  std::string Referer, UserAgent;  // the request's headers; empty: none
  std::chrono::system_clock::time_point Received{};  // none: the time of the line
};

std::string RequestLogLine(const TRequestLogEntry& entry);

// A request line or target whose target is absolute
// ("http://user:pass@host/path") without its userinfo ("http://host/path");
// any other text as it is.
std::string WithoutUserinfo(std::string_view text);

}  // namespace RateService

#endif
