// The atomic file replacement on POSIX systems.
#ifdef _WIN32
#error "This is the POSIX backend; the Windows build takes win32/."
#endif
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/AtomicFileDetail.h"

namespace AtomicFile {

struct TReplacement::TState {
  std::string Target;     // as the caller named it, for messages
  std::string Final;      // every link followed
  std::string Temporary;
  int Fd = -1;
};

namespace {

constexpr int MaxLinkHops = 40;

std::string Reason(const std::string& what, const std::string& path, int code) {
  return what + " " + path + ": " + std::strerror(code);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory part with its slash; empty for a bare name.
std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

uint64_t RandomNumber() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  // Without the kernel's generator the name is still unlikely to be guessed
  // in time, and O_EXCL keeps even a guessed one from being used.
  static std::atomic<uint64_t> counter{0};
  const auto tick = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  value = tick ^ (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return value;
}

// Follows symbolic links from path to the file they finally name (which
// need not exist).
TResult<std::string> FollowLinks(const std::string& path) {
  std::string final = path;
  for (int hop = 0; hop < MaxLinkHops; ++hop) {
    struct stat status;
    if (::lstat(final.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return final;
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = ::readlink(final.c_str(), link.data(), link.size());
    if (length < 0) return Failure(Reason("cannot read the link", final, errno));
    if (static_cast<std::size_t>(length) >= link.size())
      return Failure("the link " + final + " changed while it was read");
    const std::string named(link.data(), static_cast<std::size_t>(length));
    final = !named.empty() && named[0] == '/' ? named : DirectoryPart(final) + named;
  }
  return Failure(Reason("cannot follow", path, ELOOP));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the descriptor still is the file of that name.
bool StillNamed(int fd, const std::string& path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(open, named);
}

bool WriteAll(int fd, const uint8_t* data, std::size_t size, int& code) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      code = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// A directory's entries reach the disk only when the directory is flushed.
bool FlushDirectory(const std::string& file, int& code) {
  const std::string directory = DirectoryPart(file);
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    code = errno;
    return false;
  }
  // Some file systems cannot flush a directory; they need not.
  const bool flushed = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  code = errno;
  ::close(fd);
  return flushed;
}

}  // namespace

TReplacement::TReplacement() = default;

TReplacement::~TReplacement() { Abandon(); }

bool TReplacement::InProgress() const noexcept { return m_state && m_state->Fd >= 0; }

const std::string& TReplacement::FinalPath() const {
  static const std::string none;
  return m_state ? m_state->Final : none;
}

const std::string& TReplacement::TemporaryPath() const {
  static const std::string none;
  return m_state ? m_state->Temporary : none;
}

TError TReplacement::Fail(const std::string& reason) {
  Abandon();
  return Failure((m_state ? m_state->Target : std::string()) + ": " + reason);
}

void TReplacement::Abandon() {
  if (!m_state || m_state->Fd < 0) return;
  ::unlink(m_state->Temporary.c_str());
  ::close(m_state->Fd);
  m_state->Fd = -1;
}

TResult<void> TReplacement::Begin(const std::string& target, TNewFile newFile) {
  Abandon();
  m_state = std::make_unique<TState>();
  m_state->Target = target;
  TResult<std::string> followed = FollowLinks(target);
  if (!followed) return Fail(followed.Message());
  m_state->Final = std::move(followed).Value();
  const std::string& final = m_state->Final;

  struct stat existing;
  const bool exists = ::stat(final.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return Fail(Reason("cannot examine", final, errno));
  if (exists && !S_ISREG(existing.st_mode)) return Fail(final + " is not a regular file");

  if (Detail::Failing(TStep::CreateTemporary)) return Fail("cannot create a temporary file: injected fault");
  // An existing file's mode is set once the owner is; a new file takes the
  // creation mask.
  const mode_t createMode = exists || newFile == TNewFile::Private ? 0600 : 0666;
  for (int attempt = 0; attempt < 16 && m_state->Fd < 0; ++attempt) {
    const std::string temporary = Detail::TemporaryName(final, RandomNumber());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(Reason("cannot create", temporary, errno));
    }
    // The lock marks the temporary as live. A run clearing stale
    // temporaries may have taken this one between open and lock; then it
    // is gone and another name is tried.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, temporary)) {
      ::close(fd);
      continue;
    }
    m_state->Temporary = temporary;
    m_state->Fd = fd;
  }
  if (m_state->Fd < 0) return Fail("no free temporary file name beside " + final);

  if (exists) {
    struct stat made;
    if (::fstat(m_state->Fd, &made) != 0) return Fail(Reason("cannot examine", m_state->Temporary, errno));
    if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
        ::fchown(m_state->Fd, existing.st_uid, existing.st_gid) != 0)
      return Fail(Reason("cannot give the owner of " + final + " to", m_state->Temporary, errno));
    if (::fchmod(m_state->Fd, existing.st_mode & 07777) != 0)
      return Fail(Reason("cannot give the mode of " + final + " to", m_state->Temporary, errno));
  }
  return {};
}

TResult<void> TReplacement::Write(const void* data, std::size_t size) {
  if (!InProgress()) return Fail("no replacement in progress");
  if (Detail::Failing(TStep::Write)) return Fail("cannot write " + m_state->Temporary + ": injected fault");
  int code = 0;
  if (!WriteAll(m_state->Fd, static_cast<const uint8_t*>(data), size, code))
    return Fail(Reason("cannot write", m_state->Temporary, code));
  return {};
}

TResult<void> TReplacement::Commit() {
  if (!InProgress()) return Fail("no replacement in progress");
  const std::string& temporary = m_state->Temporary;
  // The data must be on disk before the rename makes it the file.
  if (Detail::Failing(TStep::Flush)) return Fail("cannot flush " + temporary + ": injected fault");
  if (::fsync(m_state->Fd) != 0) return Fail(Reason("cannot flush", temporary, errno));
  if (Detail::Failing(TStep::Rename))
    return Fail("cannot rename " + temporary + " to " + m_state->Final + ": injected fault");
  if (::rename(temporary.c_str(), m_state->Final.c_str()) != 0)
    return Fail(Reason("cannot rename " + temporary + " to", m_state->Final, errno));
  ::close(m_state->Fd);
  m_state->Fd = -1;
  int code = 0;
  if (!FlushDirectory(m_state->Final, code)) {
    return Failure(m_state->Target + ": replaced, but its directory cannot be flushed: " + std::strerror(code));
  }
  return {};
}

int RemoveStaleTemporaries(const std::string& target) {
  const TResult<std::string> followed = FollowLinks(target);
  if (!followed) return 0;
  const std::string& final = followed.Value();
  const std::string directory = DirectoryPart(final);
  const std::string base = BaseName(final);
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing))
    if (IsTemporaryName(entry->d_name, base)) candidates.push_back(directory + entry->d_name);
  ::closedir(listing);

  int removed = 0;
  for (const std::string& path : candidates) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat status;
    // A live writer holds the lock; the lock dies with its process.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(fd, path) && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace AtomicFile
