// The head of a request (its request line and header lines) as the front
// door reads it before the HTTP library does: whether it has all come, and
// whether it is one the service takes. What is refused here is answered
// here, as plain text like every answer of the service.
#ifndef TARVOPALM_SERVICE_REQUESTHEAD_H
#define TARVOPALM_SERVICE_REQUESTHEAD_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace RateService {

// The longest head taken, request line included.
constexpr std::size_t MaxRequestHead = 16 * 1024;
// The longest body taken (a body is read and dropped).
constexpr std::size_t MaxRequestBody = 64 * 1024;

struct TRequestHead {
  enum TState { Incomplete, Complete, Refused } State = Incomplete;
  unsigned Status = 0;      // Refused: the status to answer
  const char* Reason = "";  // Refused: the one line of the answer's body
  std::string Line;         // the request line, or as much of it as came, for the log
  // Complete: what the request is and how its connection goes on.
  std::size_t Size = 0;  // of the head, its empty line (and any empty lines before it) included
  std::string Method, Target, Version;
  std::optional<std::string> Authorization;  // the first Proxy-Authorization's value
  bool AsksToClose = false;                  // "close" in its Connection header
  bool ExpectsContinue = false;              // "Expect: 100-continue"
  std::size_t BodyLength = 0;                // Content-Length
  std::string Referer, UserAgent;            // for the log
};

// bytes: what has come of the connection so far (at most MaxRequestHead + 1
// bytes are looked at). ended: the client will send nothing more.
TRequestHead ReadRequestHead(std::string_view bytes, bool ended);

}  // namespace RateService

#endif
