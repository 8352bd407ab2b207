// The log on Linux: descriptors, and the journal that JOURNAL_STREAM names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/Log.h"
#include "service/LogDetail.h"

namespace RateService {

// Both numbers must match, since a process keeps JOURNAL_STREAM in its environment even when the
// descriptor is redirected elsewhere. Without the variable, or when fstat fails or the text does
// not hold two numbers with a colon between, the answer is false.
bool IsTheJournal(int fd) {
  // JOURNAL_STREAM names the device and inode of the journal's stream.
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (!stream || ::fstat(fd, &status) != 0) return false;
  unsigned long long device = 0, inode = 0;
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == (unsigned long long)status.st_dev &&
         inode == (unsigned long long)status.st_ino;
}

bool StandardOutputIsTheJournal() { return IsTheJournal(STDOUT_FILENO); }

namespace Detail {

// The two streams are never destroyed: a thread may still log while the
// program exits.
std::shared_ptr<TLogFile> TLogFile::StandardError() {
  // Made with m_owned false, so that no TLogFile closes a descriptor that belongs to the whole
  // process.
  static const auto* stream = new std::shared_ptr<TLogFile>(std::make_shared<TLogFile>(STDERR_FILENO, false));
  return *stream;
}

std::shared_ptr<TLogFile> TLogFile::StandardOutput() {
  static const auto* stream = new std::shared_ptr<TLogFile>(std::make_shared<TLogFile>(STDOUT_FILENO, false));
  return *stream;
}

TResult<std::shared_ptr<TLogFile>> TLogFile::OpenForAppending(const std::string& path, bool startEmpty) {
  // O_APPEND puts each write at the file's end as it is at that moment, also when another
  // descriptor has appended or truncated meanwhile. The mode, less the umask, counts only when the
  // file is made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | (startEmpty ? O_TRUNC : 0),
                        0640);
  if (fd < 0) return Failure("cannot open " + path + ": " + std::strerror(errno));
  return std::make_shared<TLogFile>(fd, true);
}

TLogFile::~TLogFile() {
  if (m_owned) ::close(static_cast<int>(m_handle));
}

void TLogFile::Write(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(static_cast<int>(m_handle), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to write to: nothing else to do
    // write may take only a part: of 100 bytes with 60 written, the loop goes round again with the
    // last 40.
    text.remove_prefix((std::size_t)written);
  }
}

std::uint64_t TLogFile::Size() const noexcept {
  struct stat file {};
  // A pipe or a terminal counts as 0, as does a failed fstat.
  if (::fstat(static_cast<int>(m_handle), &file) != 0 || !S_ISREG(file.st_mode)) return 0;
  return static_cast<std::uint64_t>(file.st_size);
}

TResult<void> RenameReplacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return Failure("cannot rename " + from + " to " + to + ": " + std::strerror(errno));
  return {};
}

bool StandardErrorIsTheJournal() {
  static const bool journal = IsTheJournal(STDERR_FILENO);
  return journal;
}

TResult<void> CheckLogFile(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) == 0) {
    if (!S_ISREG(file.st_mode)) return Failure(path + " is not a file");
    if (::access(path.c_str(), W_OK) != 0) return Failure("cannot write " + path + ": " + std::strerror(errno));
    return {};
  }
  // A missing file passes when its directory would let it be made; nothing is created here. ENOENT
  // also comes when the directory itself is missing, which the access check below then reports.
  if (errno != ENOENT) return Failure("cannot write " + path + ": " + std::strerror(errno));
  const std::size_t slash = path.rfind('/');
  // "/var/log/a.log" gives "/var/log", "/a.log" gives "/", and "a.log" gives ".".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::access(directory.c_str(), W_OK | X_OK) != 0)
    return Failure("cannot make " + path + ": " + directory + ": " + std::strerror(errno));
  return {};
}

}  // namespace Detail
}  // namespace RateService
