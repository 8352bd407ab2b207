// The request log's line: who asked what, and what they got.
//
//   PEER USER "REQUEST LINE" STATUS BYTES
//
// USER is the proxy user the request named when that user is in the users
// file ("-" otherwise); never a password. The request line is as the client
// sent it, escaped (EscapedForLog) and cut to a bounded length, without the
// user and password an absolute target may carry.
#ifndef TARVOPALM_SERVICE_REQUESTLOG_H
#define TARVOPALM_SERVICE_REQUESTLOG_H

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
};

std::string RequestLogLine(const TRequestLogEntry& entry);

// A request line or target whose target is absolute
// ("http://user:pass@host/path") without its userinfo ("http://host/path");
// any other text as it is.
std::string WithoutUserinfo(std::string_view text);

}  // namespace RateService

#endif
