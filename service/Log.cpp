#include "service/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/base/Text.h"
#include "platform/base/Threads.h"
#include "service/LogDetail.h"
#include "service/sources/Calendar.h"

namespace RateService {
namespace {

// Past this much unwritten text, a line waits for room: nothing is dropped.
constexpr std::size_t MaxBuffered = 4 * 1024 * 1024;
// After a write, the lines that come for a moment are gathered and written
// together (unless this much has come): a busy service wakes the writer a
// few hundred times a second, not once every few requests, and a line
// after a quiet spell is written at once.
constexpr std::size_t WriteAtOnce = 64 * 1024;
// TARVO_LOG_GATHER_MS (0 to 1000) changes the moment, for the test run that
// shakes the timing of everything the tests read from the log.
std::chrono::milliseconds GatherFor() {
  static const std::chrono::milliseconds gather = [] {
    const char* knob = std::getenv("TARVO_LOG_GATHER_MS");
    char* end = nullptr;
    const long ms = knob ? std::strtol(knob, &end, 10) : -1;
    return std::chrono::milliseconds(knob && *knob && !*end && ms >= 0 && ms <= 1000 ? ms : 5);
  }();
  return gather;
}

using Detail::TLogFile;

// The diagnostics' own file (OpenDiagnosticsFile), and how much it holds.
// Written by one thread at a time, as the diagnostics are: the writer's, or
// while there is none, the one that logs, under the writer's lock.
struct TDiagnosticsFile {
  std::shared_ptr<TLogFile> File;  // null once it could not be opened again: standard error
  std::string Path, OldPath, LineEnd;
  std::uint64_t Bound = 0, Size = 0;
};

struct TWriter {
  Threads::TMutex Lock;
  Threads::TConditionVariable Wake, Room;
  std::string Diagnostics, Requests;  // unwritten lines of each log
  bool Running = false, Stopping = false;
  bool HoldRequests = false;  // the request log's lines wait for the writer's start
  Threads::TThread Thread;
  // Where the request log goes: standard output, a file, or null (off). A
  // file opened again takes the old one's place here; a write under way
  // holds the old one until it is over.
  std::shared_ptr<TLogFile> RequestFile = TLogFile::StandardOutput();
  std::string RequestPath;  // the file's name, for ReopenRequestLog; empty for the others
  // Where the diagnostics go: standard error, or a file of their own. A
  // write under way holds the one it writes to, as with RequestFile.
  std::shared_ptr<TDiagnosticsFile> Diagnosed;
  std::function<void(const std::string&)> ReportError;
};

// Never destroyed: a thread may still log while the program exits.
TWriter& Writer() {
  static TWriter* writer = new TWriter;
  return *writer;
}

// Whether the request log is off, for a look that takes no lock.
std::atomic<bool> RequestsOff{false};

void WriteAll(const std::shared_ptr<TLogFile>& file, std::string_view text) {
  if (file) file->Write(text);
}

// "2024-06-14T12:15:00.123Z ".
std::string Stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = (std::time_t)(ms / 1000);
  // The text of the second is made once per second and thread.
  thread_local std::time_t madeFor = -1;
  thread_local char second[32];
  if (seconds != madeFor) {
    const TCivilTime time = CivilTime(seconds);
    std::snprintf(second, sizeof second, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(time.Date.Year),
                  time.Date.Month, time.Date.Day, time.Hour, time.Minute, time.Second);
    madeFor = seconds;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03dZ ", second, (int)(ms % 1000));
  return text;
}

// The old file made way for a new one: renamed to the old copy's name (or,
// where that cannot be, dropped), and a file of the name opened anew.
void StartAnew(TDiagnosticsFile& diagnostics) {
  diagnostics.File.reset();
  std::string why;
  if (const TResult<void> moved = Detail::RenameReplacing(diagnostics.Path, diagnostics.OldPath); !moved)
    why = moved.Message();
  TResult<std::shared_ptr<TLogFile>> opened = TLogFile::OpenForAppending(diagnostics.Path, !why.empty());
  diagnostics.Size = 0;
  if (!opened) return;  // on to standard error: there is nowhere else to say it
  diagnostics.File = std::move(opened).Value();
  diagnostics.Size = diagnostics.File->Size();
  if (why.empty()) return;
  const std::string line = Stamp() + "rate-service: the log starts anew without its old copy: " + why + diagnostics.LineEnd;
  diagnostics.File->Write(line);
  diagnostics.Size += line.size();
}

// text, whole lines, to where the diagnostics go.
void WriteDiagnostics(const std::shared_ptr<TDiagnosticsFile>& to, std::string_view text) {
  if (!to || !to->File) {
    WriteAll(TLogFile::StandardError(), text);
    return;
  }
  TDiagnosticsFile& diagnostics = *to;
  std::string chunk;
  const auto flush = [&] {
    if (chunk.empty() || !diagnostics.File) return;
    diagnostics.File->Write(chunk);
    diagnostics.Size += chunk.size();
    chunk.clear();
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t length = line.size() + diagnostics.LineEnd.size();
    if (diagnostics.Size + chunk.size() > 0 && diagnostics.Size + chunk.size() + length > diagnostics.Bound) {
      flush();
      StartAnew(diagnostics);
      if (!diagnostics.File) {
        WriteAll(TLogFile::StandardError(), std::string(line) + "\n" + std::string(text));
        return;
      }
    }
    chunk += line;
    chunk += diagnostics.LineEnd;
  }
  flush();
}

enum class TStream { Diagnostics, Requests };

void Append(TStream stream, std::string line) {
  TWriter& writer = Writer();
  std::unique_lock<Threads::TMutex> lock(writer.Lock);
  std::string& buffer = stream == TStream::Requests ? writer.Requests : writer.Diagnostics;
  // Under the lock, so that it keeps its place among the writer's lines.
  const auto writeNow = [&] {
    if (stream == TStream::Requests) WriteAll(writer.RequestFile, line);
    else WriteDiagnostics(writer.Diagnosed, line);
  };
  const bool held = stream == TStream::Requests && writer.HoldRequests;
  if (held) {
    // Only the moment from the server's start to the writer's: no room to wait for.
    buffer += line;
    return;
  }
  if (!writer.Running) {
    writeNow();
    return;
  }
  writer.Room.wait(lock, [&] {
    return writer.Diagnostics.size() + writer.Requests.size() < MaxBuffered || !writer.Running;
  });
  if (!writer.Running) {
    writeNow();
    return;
  }
  const std::size_t before = writer.Diagnostics.size() + writer.Requests.size();
  buffer += line;
  const std::size_t after = before + line.size();
  if (before == 0 || (before < WriteAtOnce && after >= WriteAtOnce)) writer.Wake.notify_one();
}

void WriteBuffered() {
  TWriter& writer = Writer();
  std::string diagnostics, requests;
  std::shared_ptr<TLogFile> requestFile;
  std::shared_ptr<TDiagnosticsFile> diagnosed;
  std::unique_lock<Threads::TMutex> lock(writer.Lock);
  const auto buffered = [&] { return writer.Diagnostics.size() + writer.Requests.size(); };
  for (;;) {
    writer.Wake.wait(lock, [&] { return buffered() > 0 || writer.Stopping; });
    if (buffered() == 0) return;  // stopping, and everything written
    diagnostics.clear();
    requests.clear();
    diagnostics.swap(writer.Diagnostics);
    requests.swap(writer.Requests);
    requestFile = writer.RequestFile;  // held until its write is over, though it be opened anew meanwhile
    diagnosed = writer.Diagnosed;
    writer.Room.notify_all();
    lock.unlock();
    WriteDiagnostics(diagnosed, diagnostics);
    WriteAll(requestFile, requests);
    requestFile.reset();
    diagnosed.reset();
    lock.lock();
    writer.Wake.wait_for(lock, GatherFor(), [&] { return buffered() >= WriteAtOnce || writer.Stopping; });
  }
}

void LogAs(int priority, const std::string& line) {
  std::string text = Detail::StandardErrorIsTheJournal() ? "<" + std::to_string(priority) + ">" : Stamp();
  text += "rate-service: ";
  text += line;
  text += '\n';
  Append(TStream::Diagnostics, std::move(text));
}

constexpr int ErrorPriority = 3;

TResult<std::shared_ptr<TLogFile>> OpenForAppending(const std::string& path) {
  TResult<std::shared_ptr<TLogFile>> file = TLogFile::OpenForAppending(path);
  if (!file) return Failure("--access-log: " + file.Message());
  return file;
}

}  // namespace

void Log(const std::string& line) { LogAs(6, line); }
void LogWarning(const std::string& line) { LogAs(4, line); }
void LogError(const std::string& line) {
  LogAs(ErrorPriority, line);
  std::function<void(const std::string&)> report;
  {
    std::lock_guard<Threads::TMutex> lock(Writer().Lock);
    report = Writer().ReportError;
  }
  if (report) report(line);
}

TResult<void> OpenDiagnosticsFile(const std::string& path, const std::string& oldPath, std::uint64_t bound,
                                  const std::string& lineEnd) {
  if (path.empty()) {
    std::lock_guard<Threads::TMutex> lock(Writer().Lock);
    Writer().Diagnosed.reset();
    return {};
  }
  auto diagnosed = std::make_shared<TDiagnosticsFile>();
  diagnosed->File = TARVO_TRY_VALUE(TLogFile::OpenForAppending(path));
  diagnosed->Path = path;
  diagnosed->OldPath = oldPath;
  diagnosed->LineEnd = lineEnd;
  diagnosed->Bound = bound;
  diagnosed->Size = diagnosed->File->Size();
  std::lock_guard<Threads::TMutex> lock(Writer().Lock);
  Writer().Diagnosed = std::move(diagnosed);
  return {};
}

void ReportErrorsTo(std::function<void(const std::string& line)> report) {
  std::lock_guard<Threads::TMutex> lock(Writer().Lock);
  Writer().ReportError = std::move(report);
}

void LogLine(std::string_view line) {
  if (RequestsOff.load()) return;
  std::string text(line);
  text += '\n';
  Append(TStream::Requests, std::move(text));
}

TResult<void> OpenRequestLog(const std::string& destination) {
  TWriter& writer = Writer();
  std::shared_ptr<TLogFile> file;
  if (destination == "-") {
    file = TLogFile::StandardOutput();
  } else if (destination != "off") {
    file = TARVO_TRY_VALUE(OpenForAppending(destination));
  }
  std::lock_guard<Threads::TMutex> lock(writer.Lock);
  const bool isFile = file && destination != "-";
  writer.RequestFile = std::move(file);  // the one before closes once no write holds it
  RequestsOff = !writer.RequestFile;
  writer.RequestPath = isFile ? destination : std::string();
  writer.HoldRequests = writer.RequestFile && !writer.Running;
  return {};
}

TResult<void> ReopenRequestLog() {
  TWriter& writer = Writer();
  std::string path;
  {
    std::lock_guard<Threads::TMutex> lock(writer.Lock);
    path = writer.RequestPath;
  }
  if (path.empty()) return {};
  std::shared_ptr<TLogFile> file = TARVO_TRY_VALUE(OpenForAppending(path));
  // In place of the old one: a write under way ends in the old file, the
  // next goes to the new one.
  std::lock_guard<Threads::TMutex> lock(writer.Lock);
  if (writer.RequestPath == path) writer.RequestFile = std::move(file);
  return {};
}

std::string RequestLogFile() {
  std::lock_guard<Threads::TMutex> lock(Writer().Lock);
  return Writer().RequestPath;
}

TResult<void> CheckRequestLog(const std::string& destination) {
  if (destination == "-" || destination == "off") return {};
  if (TResult<void> checked = Detail::CheckLogFile(destination); !checked)
    return Failure("--access-log: " + checked.Message());
  return {};
}

void StartLogWriter() {
  TWriter& writer = Writer();
  std::lock_guard<Threads::TMutex> lock(writer.Lock);
  if (writer.Running) return;
  writer.Running = true;
  writer.Stopping = false;
  writer.HoldRequests = false;
  writer.Thread = Threads::TThread(WriteBuffered);
}

void StopLogWriter() {
  TWriter& writer = Writer();
  Threads::TThread thread;
  {
    std::lock_guard<Threads::TMutex> lock(writer.Lock);
    if (!writer.Running) return;
    writer.Stopping = true;
    writer.Wake.notify_one();
    thread = std::move(writer.Thread);
  }
  thread.join();
  std::lock_guard<Threads::TMutex> lock(writer.Lock);
  writer.Running = false;
  // What came in after the writer's last look.
  WriteDiagnostics(writer.Diagnosed, writer.Diagnostics);
  WriteAll(writer.RequestFile, writer.Requests);
  writer.Diagnostics.clear();
  writer.Requests.clear();
  writer.Room.notify_all();
}

std::string EscapedForLog(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = (unsigned char)c;
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      escaped += c;
    } else {
      escaped += "\\x";
      escaped += Text::LowerHexDigit(byte >> 4);
      escaped += Text::LowerHexDigit(byte);
    }
  }
  return escaped;
}

}  // namespace RateService
