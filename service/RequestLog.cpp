#include "service/RequestLog.h"

#include <cstdint>
#include <cstdio>

#include "service/Log.h"
#include "service/sources/Calendar.h"

namespace RateService {
namespace {

// Longer request lines are logged up to here and marked as cut.
constexpr std::size_t MaxLoggedLine = 1024;

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// "14/Jun/2024:12:15:00 +0000": the time as the combined format has it, in
// UTC; the text of a second is made once per second and thread.
std::string ClfTime(std::chrono::system_clock::time_point when) {
  if (when == std::chrono::system_clock::time_point{}) when = std::chrono::system_clock::now();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  thread_local std::int64_t madeFor = -1;
  thread_local char text[40];
  if (seconds != madeFor) {
    const TCivilTime time = CivilTime(seconds);
    std::snprintf(text, sizeof text, "%02u/%s/%04lld:%02u:%02u:%02u +0000", time.Date.Day,
                  MonthAbbreviation(time.Date.Month), static_cast<long long>(time.Date.Year), time.Hour, time.Minute,
                  time.Second);
    madeFor = seconds;
  }
  return text;
}

// A quoted field: "-" for none, else the text escaped and cut.
std::string Quoted(const std::string& text) {
  if (text.empty()) return "\"-\"";
  const bool cut = text.size() > MaxLoggedLine;
  return "\"" + EscapedForLog(cut ? text.substr(0, MaxLoggedLine) : text) + (cut ? "...(cut)" : "") + "\"";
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
  const std::string line = WithoutUserinfo(entry.Line);
  std::string text = entry.Peer.empty() ? std::string("-") : EscapedForLog(entry.Peer);
  text += " - ";
  text += entry.User.empty() ? std::string("-") : EscapedForLog(entry.User);
  text += " [" + ClfTime(entry.Received) + "] ";
  text += Quoted(line) + " " + std::to_string(entry.Status) + " ";
  text += entry.Bytes == 0 ? std::string("-") : std::to_string(entry.Bytes);
  text += " " + Quoted(entry.Referer) + " " + Quoted(entry.UserAgent);
  return text;
}

}  // namespace RateService
