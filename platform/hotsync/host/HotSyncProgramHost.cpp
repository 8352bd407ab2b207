// The hotsync program with the conduit linked in.
#ifdef _WIN32
#error "This is the POSIX backend; the Windows build takes win32/."
#endif
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "conduit/ConduitEntry.h"
#include "platform/hotsync/HotSyncProgram.h"
#include "platform/vcl/RegistryApi.h"

namespace HotSyncProgram {

// Backs the hotsync program with a conduit linked into the executable, a scripted dialog user and
// a lock on the handheld's directory. The entry points are plain function addresses, so nothing is
// loaded at run time. The lock is an flock on a descriptor that the lock object keeps until its
// destructor closes it.
bool ConduitIsLoadable() { return false; }

bool LoadConduit(const std::string& path, TConduitEntryPoints& entry, std::string& error) {
  if (!path.empty()) {
    error = "this build has the conduit linked in; it loads no other";
    return false;
  }
  entry.OpenConduit = &::OpenConduit;
  entry.GetConduitInfo = &::GetConduitInfo;
  entry.GetConduitName = &::GetConduitName;
  entry.GetConduitVersion = &::GetConduitVersion;
  entry.CfgConduit = &::CfgConduit;
  return true;
}

void UseBinaryStandardOutput() {}

bool RegistryUsable() {
  RegistryApi::THandle key = nullptr;
  const long rc = RegistryApi::OpenKey(RegistryApi::TRoot::LocalMachine, "", false, &key);
  if (key) RegistryApi::CloseKey(key);
  // Just these two codes make the registry unusable; any other failure to open the key still
  // counts as usable.
  return rc != RegistryApi::ErrorBadDb && rc != RegistryApi::ErrorRegistryIo;
}

THandheldLock::~THandheldLock() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

THandheldLock::TResult THandheldLock::Lock(const std::string& handheld, int waitMilliseconds, std::string& error) {
  struct stat status;
  std::string directory = handheld;
  if (::stat(handheld.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    const std::size_t slash = handheld.rfind('/');
    directory = slash == std::string::npos ? "." : handheld.substr(0, slash + 1);
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = handheld + ": cannot read the handheld: " + std::strerror(errno);
    return Failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int code = errno;
    if (code != EWOULDBLOCK && code != EINTR) {
      ::close(fd);
      error = handheld + ": cannot lock the handheld: " + std::strerror(code);
      return Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      error = handheld + ": the handheld is busy: another HotSync holds it (waited " +
              std::to_string(waitMilliseconds) + " ms); nothing was done";
      return Busy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_handle = fd;
  return Locked;
}

}  // namespace HotSyncProgram
