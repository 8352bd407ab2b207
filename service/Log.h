// The service's two logs.
//
// The diagnostics, on standard error: its own lines ("rate-service: ..."):
// what it fetched and imported, what failed, its start and stop. Each
// carries its priority: under the journal (JOURNAL_STREAM names standard
// error) as the "<3>", "<4>" or "<6>" the journal reads it by, so that
// `journalctl -p warning` finds a failed fetch; elsewhere each line starts
// with the time (UTC, milliseconds) instead, which the journal adds itself.
// A service without a console (on Windows) writes them to a file of its own
// instead (OpenDiagnosticsFile), kept within a bound, and hands its errors
// to the system's log as well (ReportErrorsTo).
//
// The request log (RequestLog.h), one line per request, apart from them:
// in a file of its own, on standard output, or nowhere (--access-log). A
// file is opened again under its name on SIGHUP (ReopenRequestLog), so that
// logrotate can move it away.
//
// While the writer runs, the lines of both are buffered and written by its
// thread alone, so a request never waits for the terminal, the disk or the
// journal and lines of several threads never interleave; before it starts
// and after it stops, each line is written at once.
#ifndef TARVOPALM_SERVICE_LOG_H
#define TARVOPALM_SERVICE_LOG_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace RateService {

// "rate-service: " and line, as a notice (<6>).
void Log(const std::string& line);
// The same as a warning (<4>): a fetch that failed, a setting not taken.
void LogWarning(const std::string& line);
// The same as an error (<3>): the service cannot go on as it should (a store
// it cannot use, a start it refuses).
void LogError(const std::string& line);
// A line of the request log, as it is: to wherever OpenRequestLog sent it.
void LogLine(std::string_view line);

// Where the request log goes: "-" standard output (so it is before
// OpenRequestLog), "off" nowhere, anything else a file, appended to and
// created if missing. The lines of a file or standard output are held
// until the writer starts, so that nothing comes before what the program
// prints first. The error names the file and why it cannot be written.
TResult<void> OpenRequestLog(const std::string& destination);
// SIGHUP: a file is opened again under its name (a new one where logrotate
// moved it away); the lines go on to the new one without a gap. Nothing
// for standard output or off.
TResult<void> ReopenRequestLog();
// The request log's file; empty for standard output or off.
std::string RequestLogFile();
// Whether destination (as OpenRequestLog takes it) can be written, without
// opening or making anything.
TResult<void> CheckRequestLog(const std::string& destination);

// From here on the diagnostics go to the file path, appended to and made
// when missing, instead of standard error, each line ended with lineEnd
// ("\n", or "\r\n" for Windows' own programs to read). The file stays
// under bound bytes: before a line that would take it past the bound it
// becomes oldPath, in place of the one there, and path starts anew (where
// it cannot be moved, path starts anew all the same, its first line saying
// why). The error names the file and why it cannot be written; the
// diagnostics then go where they went. An empty path: back to standard
// error.
TResult<void> OpenDiagnosticsFile(const std::string& path, const std::string& oldPath, std::uint64_t bound,
                                  const std::string& lineEnd);
// Every error (LogError) is also handed to report as it is logged, as its
// line says it (without the time and the program's name): the system's
// own log. Empty: no more.
void ReportErrorsTo(std::function<void(const std::string& line)> report);

// The writer thread. StopLogWriter writes every line still buffered
// before it returns; both may be called more than once.
void StartLogWriter();
void StopLogWriter();

// Whether descriptor fd is the journal's stream that JOURNAL_STREAM names;
// whether standard output is (never on Windows).
bool IsTheJournal(int fd);
bool StandardOutputIsTheJournal();

// text as it may stand in a log line: printable ASCII as it is, but the
// quote and the backslash, and every other byte, as \xHH; so that nothing
// a client sends can end a field, start a line or reach a terminal raw.
std::string EscapedForLog(std::string_view text);

}  // namespace RateService

#endif
