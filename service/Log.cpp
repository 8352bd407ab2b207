#include "service/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/base/Text.h"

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

struct TWriter {
  std::mutex Lock;
  std::condition_variable Wake, Room;
  std::string Diagnostics, Requests;  // unwritten lines of each log
  bool Running = false, Stopping = false;
  bool HoldRequests = false;  // the request log's lines wait for the writer's start
  std::thread Thread;
};

// Never destroyed: a thread may still log while the program exits.
TWriter& Writer() {
  static TWriter* writer = new TWriter;
  return *writer;
}

// The request log's descriptor: standard output, a file's, or -1 (off). A
// file opened again takes the same number (dup2), so that the writer never
// holds a descriptor that is closed under it.
std::atomic<int> RequestFd{STDOUT_FILENO};
std::string RequestPath;  // the file's name, for ReopenRequestLog; empty for the others

void WriteAll(int fd, std::string_view text) {
  while (!text.empty() && fd >= 0) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to write to: nothing else to do
    text.remove_prefix((std::size_t)written);
  }
}

bool StandardErrorIsTheJournal() {
  static const bool journal = IsTheJournal(STDERR_FILENO);
  return journal;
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
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::strftime(second, sizeof second, "%Y-%m-%dT%H:%M:%S", &parts);
    madeFor = seconds;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03dZ ", second, (int)(ms % 1000));
  return text;
}

enum class TStream { Diagnostics, Requests };

void Append(TStream stream, std::string line) {
  TWriter& writer = Writer();
  std::unique_lock<std::mutex> lock(writer.Lock);
  std::string& buffer = stream == TStream::Requests ? writer.Requests : writer.Diagnostics;
  const int fd = stream == TStream::Requests ? RequestFd.load() : STDERR_FILENO;
  const bool held = stream == TStream::Requests && writer.HoldRequests;
  if (held) {
    // Only the moment from the server's start to the writer's: no room to wait for.
    buffer += line;
    return;
  }
  if (!writer.Running) {
    WriteAll(fd, line);  // under the lock, so that it keeps its place among the writer's lines
    return;
  }
  writer.Room.wait(lock, [&] {
    return writer.Diagnostics.size() + writer.Requests.size() < MaxBuffered || !writer.Running;
  });
  if (!writer.Running) {
    WriteAll(fd, line);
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
  std::unique_lock<std::mutex> lock(writer.Lock);
  const auto buffered = [&] { return writer.Diagnostics.size() + writer.Requests.size(); };
  for (;;) {
    writer.Wake.wait(lock, [&] { return buffered() > 0 || writer.Stopping; });
    if (buffered() == 0) return;  // stopping, and everything written
    diagnostics.clear();
    requests.clear();
    diagnostics.swap(writer.Diagnostics);
    requests.swap(writer.Requests);
    writer.Room.notify_all();
    lock.unlock();
    WriteAll(STDERR_FILENO, diagnostics);
    WriteAll(RequestFd.load(), requests);
    lock.lock();
    writer.Wake.wait_for(lock, GatherFor(), [&] { return buffered() >= WriteAtOnce || writer.Stopping; });
  }
}

void LogAs(int priority, const std::string& line) {
  std::string text = StandardErrorIsTheJournal() ? "<" + std::to_string(priority) + ">" : Stamp();
  text += "rate-service: ";
  text += line;
  text += '\n';
  Append(TStream::Diagnostics, std::move(text));
}

TResult<int> OpenForAppending(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) return Failure("--access-log: cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

bool IsTheJournal(int fd) {
  // JOURNAL_STREAM names the device and inode of the journal's stream.
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (!stream || ::fstat(fd, &status) != 0) return false;
  unsigned long long device = 0, inode = 0;
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == (unsigned long long)status.st_dev &&
         inode == (unsigned long long)status.st_ino;
}

void Log(const std::string& line) { LogAs(6, line); }
void LogWarning(const std::string& line) { LogAs(4, line); }
void LogError(const std::string& line) { LogAs(3, line); }

void LogLine(std::string_view line) {
  if (RequestFd.load() < 0) return;
  std::string text(line);
  text += '\n';
  Append(TStream::Requests, std::move(text));
}

TResult<void> OpenRequestLog(const std::string& destination) {
  TWriter& writer = Writer();
  int fd = STDOUT_FILENO;
  if (destination == "off") {
    fd = -1;
  } else if (destination != "-") {
    fd = TARVO_TRY_VALUE(OpenForAppending(destination));
  }
  std::lock_guard<std::mutex> lock(writer.Lock);
  const int before = RequestFd.exchange(fd);
  if (before > STDERR_FILENO) ::close(before);
  RequestPath = fd > STDERR_FILENO ? destination : std::string();
  writer.HoldRequests = fd >= 0 && !writer.Running;
  return {};
}

TResult<void> ReopenRequestLog() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(Writer().Lock);
    path = RequestPath;
  }
  if (path.empty()) return {};
  const int fd = TARVO_TRY_VALUE(OpenForAppending(path));
  // In place of the old one, under the same number: a write under way ends
  // in the old file, the next goes to the new one.
  const bool taken = ::dup2(fd, RequestFd.load()) >= 0;
  const int error = errno;
  ::close(fd);
  if (!taken) return Failure("--access-log: cannot use " + path + " again: " + std::strerror(error));
  return {};
}

std::string RequestLogFile() {
  std::lock_guard<std::mutex> lock(Writer().Lock);
  return RequestPath;
}

TResult<void> CheckRequestLog(const std::string& destination) {
  if (destination == "-" || destination == "off") return {};
  struct stat file {};
  if (::stat(destination.c_str(), &file) == 0) {
    if (!S_ISREG(file.st_mode)) return Failure("--access-log: " + destination + " is not a file");
    if (::access(destination.c_str(), W_OK) != 0)
      return Failure("--access-log: cannot write " + destination + ": " + std::strerror(errno));
    return {};
  }
  if (errno != ENOENT) return Failure("--access-log: cannot write " + destination + ": " + std::strerror(errno));
  const std::size_t slash = destination.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
  if (::access(directory.c_str(), W_OK | X_OK) != 0)
    return Failure("--access-log: cannot make " + destination + ": " + directory + ": " + std::strerror(errno));
  return {};
}

void StartLogWriter() {
  TWriter& writer = Writer();
  std::lock_guard<std::mutex> lock(writer.Lock);
  if (writer.Running) return;
  writer.Running = true;
  writer.Stopping = false;
  writer.HoldRequests = false;
  writer.Thread = std::thread(WriteBuffered);
}

void StopLogWriter() {
  TWriter& writer = Writer();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(writer.Lock);
    if (!writer.Running) return;
    writer.Stopping = true;
    writer.Wake.notify_one();
    thread = std::move(writer.Thread);
  }
  thread.join();
  std::lock_guard<std::mutex> lock(writer.Lock);
  writer.Running = false;
  // What came in after the writer's last look.
  WriteAll(STDERR_FILENO, writer.Diagnostics);
  WriteAll(RequestFd.load(), writer.Requests);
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
