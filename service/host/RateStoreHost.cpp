// The store on Linux: its folders are the service's user's alone, a
// restored store is given to that user, and the state directory is locked
// with flock.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/RateStore.h"
#include "service/RateStoreDetail.h"

namespace RateService {
namespace Detail {
namespace {

// "root (uid 0)", or "uid 61234" for a user with no name.
std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[2048];
  // For a uid without an entry getpwuid_r returns 0 and leaves found null, so both are tested. The
  // name lies in buffer and is copied into the result before buffer goes.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

}  // namespace

TResult<void> MakeStoreFolder(const std::string& directory) {
  // Makes one level only, and a folder that exists already keeps the mode it has.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return Failure("cannot create " + directory + ": " + std::strerror(errno));
  return {};
}

std::string SystemErrorText(int code) { return std::strerror(code); }

std::string InFolder(const std::string& directory, const std::string& name) { return directory + "/" + name; }

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

TResult<void> CheckWritable(const std::string& path, bool directory) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};  // not there: made when needed
  // A directory needs write and search permission, to make files in it and reach them; a file
  // needs read and write.
  if (::access(path.c_str(), directory ? W_OK | X_OK : R_OK | W_OK) == 0) return {};
  char mode[8];
  // The mask drops the file type: 0100640 is shown as "0640".
  std::snprintf(mode, sizeof mode, "%04o", (unsigned)(info.st_mode & 07777));
  const std::string me = UserName(::geteuid());
  return Failure(std::string(directory ? "the state directory " : "the store's file ") + path + " belongs to " +
                 UserName(info.st_uid) + " with mode " + mode + ", and the service runs as " + me +
                 ", who cannot write it: it must be " + me + "'s (chown " + std::to_string(::geteuid()) + ":" +
                 std::to_string(::getegid()) + " " + path + "; rate-service restore puts a backup in place so)");
}

TResult<void> CheckCanMake(const std::string& directory) {
  struct stat info {};
  std::string parent = directory;
  // Climbs to the nearest ancestor that exists, since that is where the first mkdir would happen:
  // for /var/lib/a/b with only /var/lib there, /var/lib is checked.
  while (!parent.empty() && ::stat(parent.c_str(), &info) != 0) {
    const std::size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    // These two have no parent to climb to, so without the break a failing stat would loop for
    // ever.
    if (parent == "." || parent == "/") break;
  }
  if (::access(parent.c_str(), W_OK | X_OK) != 0)
    return Failure("cannot create the state directory " + directory + ": " + parent + ": " + std::strerror(errno));
  return {};
}

TResult<void> CheckReadable(const std::string& file) {
  if (::access(file.c_str(), R_OK) != 0) return Failure(std::strerror(errno));
  return {};
}

TResult<void> GiveToTheService(const std::string& temporary, const std::string& directory,
                               const std::string& store) {
  struct stat owner {};
  if (::stat(directory.c_str(), &owner) != 0) return Failure(std::strerror(errno));
  struct stat replaced {};
  // A store that is replaced passes on its read and write bits (0640 stays 0640, 0755 becomes
  // 0644); with none there, only the owner may read and write. The owner comes from the directory,
  // not from whoever runs this.
  const mode_t mode = ::stat(store.c_str(), &replaced) == 0 ? (replaced.st_mode & 0666) : 0600;
  if (::chown(temporary.c_str(), owner.st_uid, owner.st_gid) != 0 || ::chmod(temporary.c_str(), mode) != 0) {
    // Kept before UserName, whose lookup may change errno.
    const std::string why = std::strerror(errno);
    return Failure("cannot give " + temporary + " to " + UserName(owner.st_uid) + ": " + why);
  }
  return {};
}

TResult<void> RemoveIfThere(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failure(std::strerror(errno));
  return {};
}

const char* StopCommand() { return "systemctl stop rate-service"; }

}  // namespace Detail

TResult<void> MakeDirectories(const std::string& directory) {
  // Starts at 1 to skip a leading slash: "/var/lib/a" makes "/var", "/var/lib", then the whole
  // path, where find returns npos and substr takes everything. Levels that exist already are
  // passed over.
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Failure("cannot create the state directory " + part + ": " + std::strerror(errno));
    if (slash == std::string::npos) break;
  }
  return {};
}

TStateLock::~TStateLock() {
  if (m_handle != None) ::close(static_cast<int>(m_handle));
}

TResult<TStateLock> LockStateDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure("cannot open " + directory + ": " + std::strerror(errno));
  // Owns the descriptor from here on, so both failures below close it as they return.
  TStateLock lock(fd);
  // LOCK_NB answers at once instead of waiting for the holder. The lock lasts as long as the
  // descriptor stays open, so the system drops it even when the process is killed, and no stale
  // lock is left to clear. O_CLOEXEC above keeps a program started from here from holding it on.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Failure("a rate-service runs on the store in " + directory);
    return Failure("cannot lock " + directory + ": " + std::strerror(errno));
  }
  return lock;
}

}  // namespace RateService
