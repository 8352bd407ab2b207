#include "service/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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
  std::string Buffer;
  bool Running = false, Stopping = false;
  std::thread Thread;
};

// Never destroyed: a thread may still log while the program exits.
TWriter& Writer() {
  static TWriter* writer = new TWriter;
  return *writer;
}

void WriteAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to write to: nothing else to do
    text.remove_prefix((std::size_t)written);
  }
}

// JOURNAL_STREAM names the device and inode of the journal's stream; it is
// the journal only when standard error is still that stream.
bool StandardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (!stream || ::fstat(STDERR_FILENO, &status) != 0) return false;
  unsigned long long device = 0, inode = 0;
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == (unsigned long long)status.st_dev &&
         inode == (unsigned long long)status.st_ino;
}

// "2024-06-14T12:15:00.123Z ", or nothing under the journal.
std::string Stamp() {
  static const bool journal = StandardErrorIsTheJournal();
  if (journal) return {};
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

void Append(std::string line) {
  TWriter& writer = Writer();
  std::unique_lock<std::mutex> lock(writer.Lock);
  if (!writer.Running) {
    WriteAll(line);  // under the lock, so that it keeps its place among the writer's lines
    return;
  }
  writer.Room.wait(lock, [&] { return writer.Buffer.size() < MaxBuffered || !writer.Running; });
  if (!writer.Running) {
    WriteAll(line);
    return;
  }
  const std::size_t before = writer.Buffer.size();
  writer.Buffer += line;
  if (before == 0 || (before < WriteAtOnce && writer.Buffer.size() >= WriteAtOnce)) writer.Wake.notify_one();
}

void WriteBuffered() {
  TWriter& writer = Writer();
  std::string batch;
  std::unique_lock<std::mutex> lock(writer.Lock);
  for (;;) {
    writer.Wake.wait(lock, [&] { return !writer.Buffer.empty() || writer.Stopping; });
    if (writer.Buffer.empty()) return;  // stopping, and everything written
    batch.clear();
    batch.swap(writer.Buffer);
    writer.Room.notify_all();
    lock.unlock();
    WriteAll(batch);
    lock.lock();
    writer.Wake.wait_for(lock, GatherFor(), [&] { return writer.Buffer.size() >= WriteAtOnce || writer.Stopping; });
  }
}

}  // namespace

void Log(const std::string& line) { Append(Stamp() + "rate-service: " + line + "\n"); }

void LogLine(std::string_view line) {
  std::string text = Stamp();
  text.append(line);
  text += '\n';
  Append(std::move(text));
}

void StartLogWriter() {
  TWriter& writer = Writer();
  std::lock_guard<std::mutex> lock(writer.Lock);
  if (writer.Running) return;
  writer.Running = true;
  writer.Stopping = false;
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
  WriteAll(writer.Buffer);  // what came in after the writer's last look
  writer.Buffer.clear();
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
