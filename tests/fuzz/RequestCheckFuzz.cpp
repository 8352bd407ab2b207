// The reading of a request head (the HTTP parser and the service's checks
// of what it read), and the log line made of it: a head taken has a
// request line of printable ASCII and is taken the same however its bytes
// are cut; a refusal has its status and reason; the log line holds
// printable ASCII only, its six quotes around the request line, the
// referrer and the user agent (the combined log format).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/ProxyUsers.h"
#include "service/RequestCheck.h"
#include "service/RequestLog.h"

using namespace RateService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the pieces the rest comes in.
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const bool ended : {false, true}) {
    const TRequestHead head = ReadRequestHead(input, ended);
    if (head.State == TRequestHead::Refused &&
        (head.Refusal.Status < 400 || head.Refusal.Status > 505 || !*head.Refusal.Reason))
      std::abort();
    if (head.State == TRequestHead::Taken) {
      for (const char c : head.Request.Line)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F) std::abort();
      const TRequestHead cut = ReadRequestHead(input, ended, piece);
      if (cut.State != TRequestHead::Taken || cut.Size != head.Size || cut.Request.Line != head.Request.Line ||
          cut.Request.Authorization != head.Request.Authorization ||
          cut.Request.ForwardedFor != head.Request.ForwardedFor ||
          cut.Request.KeepsConnection != head.Request.KeepsConnection)
        std::abort();
    }
    TRequestLogEntry entry;
    entry.Peer = "192.0.2.1";
    entry.User = std::string(input.substr(0, 8));
    entry.Line = head.Line;
    entry.Status = head.Refusal.Status;
    entry.Referer = std::string(input.substr(0, 40));
    entry.UserAgent = std::string(input.substr(input.size() / 2));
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
