// The front door's reading of a request head, and the log line it makes of
// it: a head taken has a request line of printable ASCII, a refusal has its
// status and reason, and the log line holds printable ASCII only, its six
// quotes around the request line, the referrer and the user agent (the
// combined log format).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/ProxyUsers.h"
#include "service/RequestHead.h"
#include "service/RequestLog.h"

using namespace RateService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const bool ended : {false, true}) {
    const TRequestHead head = ReadRequestHead(input, ended);
    if (head.State == TRequestHead::Refused && (head.Status < 400 || head.Status > 505 || !*head.Reason)) std::abort();
    if (head.State == TRequestHead::Complete)
      for (const char c : head.Line)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F) std::abort();
    TRequestLogEntry entry;
    entry.Peer = "192.0.2.1";
    entry.User = std::string(input.substr(0, 8));
    entry.Line = head.Line;
    entry.Status = head.Status;
    const std::string line = RequestLogLine(entry);
    std::size_t quotes = 0;
    for (const char c : line) {
      if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F) std::abort();
      quotes += c == '"';
    }
    if (quotes != 6) std::abort();
  }
  (void)ReadBasicCredentials(input);
  return 0;
}
