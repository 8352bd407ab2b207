#include "service/RequestLog.h"

#include "service/Log.h"

namespace RateService {
namespace {

// Longer request lines are logged up to here and marked as cut.
constexpr std::size_t MaxLoggedLine = 1024;

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::string WithoutUserinfo(std::string_view text) {
  // In a request line the target follows the method's blank.
  const std::size_t scheme = text.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::string(text);
  std::size_t start = scheme;
  while (start > 0 && IsSchemeCharacter(text[start - 1])) --start;
  if (start == scheme || (start > 0 && text[start - 1] != ' ')) return std::string(text);
  const std::size_t authority = scheme + 3;
  // A password may hold any byte, "/" and "?" among them: everything up to
  // the last "@" of the target goes, at the cost of a path that holds one.
  const std::size_t end = text.find(' ', authority);
  const std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(text);
  return std::string(text.substr(0, authority)) + std::string(text.substr(at + 1));
}

std::string RequestLogLine(const TRequestLogEntry& entry) {
  std::string line = WithoutUserinfo(entry.Line);
  const bool cut = line.size() > MaxLoggedLine;
  if (cut) line.resize(MaxLoggedLine);
  return (entry.Peer.empty() ? std::string("-") : entry.Peer) + " " +
         (entry.User.empty() ? std::string("-") : EscapedForLog(entry.User)) + " \"" + EscapedForLog(line) +
         (cut ? "...(cut)" : "") + "\" " + std::to_string(entry.Status) + " " + std::to_string(entry.Bytes);
}

}  // namespace RateService
