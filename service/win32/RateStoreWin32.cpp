// The store on Windows. Its folders and files take the access of the
// folder they are made in (the service's state folder sets who may read
// it): an owner and a mode of their own are POSIX notions that a Windows
// store has no use for. The state directory is locked through a file in it
// (LockFileEx), since Windows locks files alone.
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "service/RateStore.h"
#include "service/RateStoreDetail.h"
#include "service/sources/win32/SystemError.h"

namespace RateService {
namespace Detail {
namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr const char* LockFileName = "rate-service.lock";

std::string LastError() { return SystemErrorWords(GetLastError()); }

// "DOMAIN\name", or the SID's text for an account with no name here.
std::string AccountName(PSID sid) {
  char name[256] = "", domain[256] = "";
  DWORD nameLength = sizeof name, domainLength = sizeof domain;
  SID_NAME_USE use;
  if (LookupAccountSidA(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
    return domain[0] ? std::string(domain) + "\\" + name : std::string(name);
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "an account not known";
  const std::string named = text;
  LocalFree(text);
  return named;
}

// A variable-length structure the system fills: asked for its size first.
template <typename TFill>
std::vector<unsigned char> Filled(TFill fill) {
  DWORD needed = 0;
  fill(nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  if (needed == 0 || !fill(buffer.data(), needed, &needed)) buffer.clear();
  return buffer;
}

std::string OwnerOf(const std::string& path) {
  const std::vector<unsigned char> descriptor = Filled([&](void* buffer, DWORD size, DWORD* needed) {
    return GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, buffer, size, needed);
  });
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (descriptor.empty() ||
      !GetSecurityDescriptorOwner(const_cast<unsigned char*>(descriptor.data()), &owner, &defaulted) || !owner)
    return "an owner not known";
  return AccountName(owner);
}

std::string ThisProcessAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "an account not known";
  const std::vector<unsigned char> user = Filled([&](void* buffer, DWORD size, DWORD* needed) {
    return GetTokenInformation(token, TokenUser, buffer, size, needed);
  });
  CloseHandle(token);
  if (user.empty()) return "an account not known";
  return AccountName(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

// Whether a file may be added to folder: the folder opened for that right
// alone (and closed), which the system checks as it opens it.
TResult<void> MayAddTo(const std::string& folder) {
  HANDLE opened = CreateFileA(folder.c_str(), FILE_ADD_FILE, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return Failure(LastError());
  CloseHandle(opened);
  return {};
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of path's root, which is there already: "C:\" or "C:",
// "\\server\share\", "\"; 0 for a relative path.
std::size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t at = path.find_first_of("\\/", 2);  // the end of the server's name
    if (at != std::string::npos) at = path.find_first_of("\\/", at + 1);  // of the share's
    return at == std::string::npos ? path.size() : at + 1;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

TResult<void> MakeStoreFolder(const std::string& directory) {
  if (CreateDirectoryA(directory.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return {};
  return Failure("cannot create " + directory + ": " + SystemErrorWords(error));
}

std::string SystemErrorText(int code) { return SystemErrorWords(static_cast<DWORD>(code)); }

std::string InFolder(const std::string& directory, const std::string& name) {
  const bool ended = !directory.empty() && (directory.back() == '\\' || directory.back() == '/');
  return directory + (ended ? "" : "\\") + name;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TResult<void> CheckWritable(const std::string& path, bool folder) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};  // not there: made when needed
  // Opened for what SQLite does with it, and closed: the system checks the
  // access as it opens, and nothing changes.
  HANDLE opened = folder ? CreateFileA(path.c_str(), FILE_ADD_FILE, ShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                         : CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened != INVALID_HANDLE_VALUE) {
    CloseHandle(opened);
    return {};
  }
  // In use (a sharing violation) or another fault: opening the store says so.
  if (GetLastError() != ERROR_ACCESS_DENIED) return {};
  const std::string what = std::string(folder ? "the state directory " : "the store's file ") + path;
  if (!folder && (attributes & FILE_ATTRIBUTE_READONLY))
    return Failure(what + " is read-only, and the service cannot write it: clear its read-only attribute" +
                   " (attrib -r \"" + path + "\")");
  const std::string me = ThisProcessAccount();
  return Failure(what + " belongs to " + OwnerOf(path) + ", and the service runs as " + me +
                 ", who cannot write it: " + me + " must be allowed to change it (its Properties, Security" +
                 (folder ? ")" : "; rate-service restore puts a backup in place that takes the folder's permissions)"));
}

TResult<void> CheckCanMake(const std::string& directory) {
  std::string parent = directory;
  const std::size_t root = RootLength(directory);
  while (parent.size() > root && !Exists(parent)) {
    const std::size_t slash = parent.find_last_of("\\/");
    parent = slash == std::string::npos || slash < root ? directory.substr(0, root) : parent.substr(0, slash);
  }
  if (parent.empty()) parent = ".";
  if (TResult<void> may = MayAddTo(parent); !may)
    return Failure("cannot create the state directory " + directory + ": " + parent + ": " + may.Message());
  return {};
}

TResult<void> CheckReadable(const std::string& file) {
  HANDLE opened = CreateFileA(file.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (opened == INVALID_HANDLE_VALUE) return Failure(LastError());
  CloseHandle(opened);
  return {};
}

TResult<void> GiveToTheService(const std::string&, const std::string&, const std::string&) {
  // Nothing to give: the copy was made in the state folder, so it took the
  // folder's permissions as it was created (those the service's folder
  // gives its own files), and the rename that puts it in place keeps them.
  return {};
}

TResult<void> RemoveIfThere(const std::string& path) {
  if (DeleteFileA(path.c_str())) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return Failure(SystemErrorWords(error));
}

const char* StopCommand() { return "net stop TarvoPalmRates"; }

}  // namespace Detail

TResult<void> MakeDirectories(const std::string& directory) {
  const std::size_t root = Detail::RootLength(directory);
  for (std::size_t slash = directory.find_first_of("\\/", root);; slash = directory.find_first_of("\\/", slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (part.size() > root && !CreateDirectoryA(part.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS)
        return Failure("cannot create the state directory " + part + ": " + Detail::SystemErrorWords(error));
    }
    if (slash == std::string::npos) break;
  }
  return {};
}

TStateLock::~TStateLock() {
  if (m_handle == None) return;
  const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
  // Unlocked before the handle goes: the system frees a closed handle's
  // locks only when it gets round to it.
  OVERLAPPED whole{};
  UnlockFileEx(file, 0, 1, 0, &whole);
  CloseHandle(file);
}

TResult<TStateLock> LockStateDirectory(const std::string& directory) {
  const std::string path = Detail::InFolder(directory, Detail::LockFileName);
  // Shared for reading and writing, so that another process can open it to
  // try the lock; never for deleting, so that nobody removes the file a
  // lock is held on and makes another to lock.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failure("cannot open " + path + ": " + Detail::LastError());
  TStateLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return Failure("a rate-service runs on the store in " + directory);
    return Failure("cannot lock " + directory + ": " + Detail::SystemErrorWords(error));
  }
  return lock;
}

}  // namespace RateService
