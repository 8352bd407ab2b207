// Bounded whole-file reading on POSIX systems.
#ifdef _WIN32
#error "This is the POSIX backend; the Windows build takes win32/."
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/FileRead.h"

namespace FileRead {
namespace {

// Opens the path, examines the open descriptor and only then reads, so the type and size checks
// concern the very file that is read and not whatever the name means later. KindOf only words the
// refusal of something that is no regular file. The size is checked twice: before reading, and
// again from the bytes received. Each way out after the open closes the descriptor.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

TResult<std::vector<uint8_t>, TReadError> ReadRegularFile(const std::string& path, uint64_t maxSize) {
  // Not blocking, so that opening a FIFO returns at once to be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return TReadError::Of(TReadError::CannotOpen, std::string("cannot open: ") + std::strerror(errno));
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    // Saved first, since close may change errno before the message is built.
    const int code = errno;
    ::close(fd);
    return TReadError::Of(TReadError::CannotOpen, std::string("cannot examine: ") + std::strerror(code));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return TReadError::Of(TReadError::NotRegularFile, std::string("is ") + KindOf(status.st_mode) + ", not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (size > maxSize) {
    ::close(fd);
    return TReadError::Of(TReadError::TooLarge, "is " + std::to_string(size) + " bytes", size);
  }

  // The file may grow while it is read: one byte past the limit is enough
  // to know.
  std::vector<uint8_t> data(static_cast<std::size_t>(size));
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) {
      if (data.size() > maxSize) break;
      // With a limit of 100 and a 10-byte file, the buffer fills at 10 and grows to min(101,
      // 65546) = 101. A read of 0 then ends the loop and the result is cut back to 10 bytes; a
      // file that grew fills all 101 and is refused below.
      data.resize(static_cast<std::size_t>(std::min<uint64_t>(maxSize + 1, data.size() + 65536)));
    }
    const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      return TReadError::Of(TReadError::CannotRead, std::string("cannot read: ") + std::strerror(code));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  data.resize(done);
  if (done > maxSize) return TReadError::Of(TReadError::TooLarge, "grew past " + std::to_string(maxSize) + " bytes", done);
  return data;
}

}  // namespace FileRead
