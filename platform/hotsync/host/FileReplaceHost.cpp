// POSIX files for the atomic replacement.
#ifdef _WIN32
#error "This is the POSIX backend; the Windows build takes win32/."
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/hotsync/FileReplace.h"

namespace PalmDb::FileBackend {

// Supplies the POSIX steps for replacing a file: write the bytes to a newly created file and flush
// them, then rename it over the target. Each step reports failure through its result and an error
// text, except removal, which ignores failure. A failed write leaves the partial file behind, so
// removing it falls to the caller.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, bool& exists, std::string& error) {
  exists = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // O_EXCL makes open refuse a name already taken, which the caller can tell from other failures
    // by this flag.
    exists = errno == EEXIST;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC stands in for it.
      error = "cannot write " + path + ": " + std::strerror(wrote < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The data must be on disk before the rename makes it the file.
  if (::fsync(fd) != 0) {
    error = "cannot flush " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = "cannot close " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool RenameOver(const std::string& from, const std::string& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
  return false;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace PalmDb::FileBackend
