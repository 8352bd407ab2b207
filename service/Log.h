// The service's log on standard error: its own lines ("rate-service: ..."):
// what it fetched and imported, what failed, its start and stop; and one
// line per request (RequestLog.h). While the writer runs, lines are
// buffered and written by its thread alone, so a request never waits for
// the terminal or the journal and lines of several threads never
// interleave; before it starts and after it stops, each line is written at
// once. Every line starts with the time (UTC, milliseconds), unless
// standard error is the journal, which stamps each line itself.
#ifndef TARVOPALM_SERVICE_LOG_H
#define TARVOPALM_SERVICE_LOG_H

#include <string>
#include <string_view>

namespace RateService {

// "rate-service: " and line.
void Log(const std::string& line);
// A line as it is (the request log's).
void LogLine(std::string_view line);

// The writer thread. StopLogWriter writes every line still buffered
// before it returns; both may be called more than once.
void StartLogWriter();
void StopLogWriter();

// text as it may stand in a log line: printable ASCII as it is, but the
// quote and the backslash, and every other byte, as \xHH; so that nothing
// a client sends can end a field, start a line or reach a terminal raw.
std::string EscapedForLog(std::string_view text);

}  // namespace RateService

#endif
