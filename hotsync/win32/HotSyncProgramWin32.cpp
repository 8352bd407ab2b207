// The hotsync program loading the conduit DLL.
#ifndef _WIN32
#error "This is the Windows backend; other builds take host/."
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "hotsync/HotSyncProgram.h"

namespace HotSyncProgram {
namespace {

const char* const DefaultConduit = "TarvoPalmConduit.dll";

// The default conduit lies beside the program, wherever it is started from.
std::string BesideProgram(const char* fileName) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string directory(path, length < MAX_PATH ? length : 0);
  const std::size_t slash = directory.find_last_of("\\/");
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  return directory + fileName;
}

template <typename TFunction>
bool Find(HMODULE module, const char* name, TFunction& function, std::string& error) {
  function = reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!function) error = std::string("the conduit exports no ") + name;
  return function != nullptr;
}

// Windows' own text for an error code, without its line end; the code
// alone when Windows has none.
std::string SystemErrorText(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length && buffer ? std::string(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text + " (error " + std::to_string(code) + ")";
}

}  // namespace

bool ConduitIsLoadable() { return true; }

TResult<void> LoadConduit(const std::string& path, TConduitEntryPoints& entry) {
  const std::string file = path.empty() ? BesideProgram(DefaultConduit) : path;
  // The process keeps the library until it ends, like the HotSync Manager
  // during a HotSync.
  HMODULE module = LoadLibraryA(file.c_str());
  if (!module) return Failure(file + ": cannot load the conduit: " + SystemErrorText(GetLastError()));
  std::string error;
  const bool found = Find(module, "OpenConduit", entry.OpenConduit, error) &&
                     Find(module, "GetConduitInfo", entry.GetConduitInfo, error) &&
                     Find(module, "GetConduitName", entry.GetConduitName, error) &&
                     Find(module, "GetConduitVersion", entry.GetConduitVersion, error) &&
                     Find(module, "CfgConduit", entry.CfgConduit, error);
  if (!found) return Failure(file + ": " + error);
  return {};
}

THandheldLock::~THandheldLock() {
  if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

TResult<void, THandheldLock::TLockError> THandheldLock::Lock(const std::string& handheld, int waitMilliseconds) {
  std::string directory = handheld;
  const DWORD attributes = GetFileAttributesA(handheld.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::size_t slash = directory.find_last_of("\\/");
    directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  } else if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    directory += '\\';
  }
  const std::string lockFile = directory + ".hotsync-lock";
  HANDLE file = CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return TLockError::Of(TLockError::Failed, handheld + ": cannot lock the handheld: " + lockFile + ": error " + std::to_string(code));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    OVERLAPPED where = {};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) break;
    const DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      CloseHandle(file);
      return TLockError::Of(TLockError::Failed, handheld + ": cannot lock the handheld: " + lockFile + ": error " + std::to_string(code));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(file);
      return TLockError::BusyFor(handheld, waitMilliseconds);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_handle = reinterpret_cast<intptr_t>(file);
  return {};
}
// Under Windows the dialog is a real window with a person (or a test
// pressing keys) at it.
void PrepareDialogUser() {}
bool DialogScriptFailed() { return false; }

void UseBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool RegistryUsable() { return true; }

}  // namespace HotSyncProgram
