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
#include <string>
#include <vector>

#include "conduit/ConduitEntry.h"
#include "conduit/Settings.h"
#include "hotsync/HotSyncProgram.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/host/FormUser.h"
#include "platform/vcl/RegistryApi.h"

namespace HotSyncProgram {

bool ConduitIsLoadable() { return false; }

TResult<void> LoadConduit(const std::string& path, TConduitEntryPoints& entry) {
  if (!path.empty()) return Failure("this build has the conduit linked in; it loads no other");
  entry.OpenConduit = &::OpenConduit;
  entry.GetConduitInfo = &::GetConduitInfo;
  entry.GetConduitName = &::GetConduitName;
  entry.GetConduitVersion = &::GetConduitVersion;
  entry.CfgConduit = &::CfgConduit;
  return {};
}

void PrepareDialogUser() {
  // OK and Apply read the port edit as a number; a text that is not one
  // from 1 to 65535 is stored as 8080 while the edit keeps showing it.
  SetFormScriptNote([](TForm& form, const std::vector<std::string>& step) -> std::string {
    if (step.size() != 2 || step[0] != "click" || (step[1] != "Button1" && step[1] != "Button3")) return "";
    const auto* edit = dynamic_cast<const TEdit*>(form.FindControl("Edit5"));
    if (!edit || edit->Text() == std::to_string(Port)) return "";
    return "Port stored as " + std::to_string(Port) + ", read from \"" + edit->Text() + "\"";
  });
}

bool DialogScriptFailed() { return FormScriptFailed(); }

void UseBinaryStandardOutput() {}

bool RegistryUsable() {
  RegistryApi::THandle key = nullptr;
  const long rc = RegistryApi::OpenKey(RegistryApi::TRoot::LocalMachine, "", false, &key);
  if (key) RegistryApi::CloseKey(key);
  return rc != RegistryApi::ErrorBadDb && rc != RegistryApi::ErrorRegistryIo;
}

THandheldLock::~THandheldLock() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

TResult<void, THandheldLock::TLockError> THandheldLock::Lock(const std::string& handheld, int waitMilliseconds) {
  struct stat status;
  std::string directory = handheld;
  if (::stat(handheld.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    const std::size_t slash = handheld.rfind('/');
    directory = slash == std::string::npos ? "." : handheld.substr(0, slash + 1);
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return TLockError::Of(TLockError::Failed, handheld + ": cannot read the handheld: " + std::strerror(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int code = errno;
    if (code != EWOULDBLOCK && code != EINTR) {
      ::close(fd);
      return TLockError::Of(TLockError::Failed, handheld + ": cannot lock the handheld: " + std::strerror(code));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return TLockError::BusyFor(handheld, waitMilliseconds);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_handle = fd;
  return {};
}

}  // namespace HotSyncProgram
