// The registry kept in a REGEDIT4 text file (Regedit4.h has its form), so
// that a person can read and edit it.
//
// The file is named by TARVO_REGISTRY, by default
// $XDG_CONFIG_HOME/tarvopalm/registry.reg (else ~/.config/tarvopalm/...).
// A missing file is an empty registry. A file that cannot be parsed fails
// every operation with ErrorBadDb and is never overwritten; one that cannot
// be read fails them with ErrorRegistryIo. Either is said once on standard
// error, naming the file (and the line). Every change rewrites the whole
// file atomically (temporary file, then rename); comment lines other than
// the knob below are not kept.
//
// Several programs share the file: while a process has any key open it
// holds an exclusive lock on the lock file beside it (registry.reg.lock,
// since the file itself is replaced on every change), and every operation
// reads the file under that lock. So a read-modify-write never loses
// another writer's change, and the values written through one open key
// (a settings save, a registration) land together. Another process waits
// for the lock a bounded time, then the operation fails. The parsed file is
// kept while the lock is held, and each key indexes its values and subkeys
// by name, so an operation costs one lookup, not a parse of the file.
//
// Two knobs for tests stand in for conditions of a real machine:
// - a section followed by the line ";access=denied" is a key that exists but
//   cannot be opened with full access: opening it, creating below it or
//   deleting a tree holding it fails with ErrorAccessDenied; it opens for
//   reading;
// - TARVO_REGISTRY_FAIL_WRITE=<value name> makes every write of a value of
//   that name fail with ErrorAccessDenied.
#ifdef _WIN32
#error "The host registry backend is for host builds; win32 builds use the advapi32 backend"
#endif

#include "platform/vcl/RegistryApi.h"

#include "platform/base/AtomicFile.h"
#include "platform/base/FileRead.h"
#include "platform/base/Text.h"
#include "platform/vcl/host/Regedit4.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace RegistryApi {
namespace {

using Regedit4::TKey;
using Regedit4::TRegistryFile;
using Regedit4::TValue;

// Far beyond any registry of this system (a few keys); a larger file is
// refused before it is read.
constexpr uint64_t MaxRegistryFileSize = 256ull << 20;

// What an open handle holds: the key is found again by its path on every
// operation, since the file may change between them.
struct TOpenKey {
  TRoot Root;
  std::vector<std::string> Path;
  std::string File;  // the registry file whose hold the handle keeps
  bool ReadOnly = false;
};

long RegistryPath(std::string& path) {
  const char* named = std::getenv("TARVO_REGISTRY");
  if (named && *named) {
    path = named;
    return ErrorSuccess;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) {
    path = std::string(config) + "/tarvopalm/registry.reg";
    return ErrorSuccess;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return ErrorRegistryIo;
  path = std::string(home) + "/.config/tarvopalm/registry.reg";
  return ErrorSuccess;
}

// Says a fault of the registry file on standard error, once per process
// for each distinct text.
void Report(const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> hold(lock);
  if (!reported.insert(text).second) return;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// How long a process waits for another to release the registry file.
constexpr auto LockWait = std::chrono::seconds(20);

// What tells one version of the file from another.
struct TFileIdentity {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  struct timespec Modified = {};

  bool operator==(const TFileIdentity& other) const {
    return Exists == other.Exists && Device == other.Device && Inode == other.Inode && Size == other.Size &&
           Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec;
  }
};

TFileIdentity IdentityOf(const std::string& path) {
  TFileIdentity identity;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    identity.Exists = true;
    identity.Device = info.st_dev;
    identity.Inode = info.st_ino;
    identity.Size = info.st_size;
    identity.Modified = info.st_mtim;
  }
  return identity;
}

// This process's hold on one registry file: the lock, taken once however
// many keys are open, and the file as parsed under it.
struct TFileHold {
  int Holders = 0;
  int LockFd = -1;
  bool Cached = false;
  TFileIdentity Identity;
  TRegistryFile File;
};

std::mutex HoldsLock;
std::map<std::string, TFileHold> Holds;

long TakeLock(const std::string& path, TFileHold& hold) {
  const std::string lockPath = path + ".lock";
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Where nothing can be created no other program can write either: the
    // file can still be read.
    if (errno == EACCES || errno == EROFS || errno == ENOENT) return ErrorSuccess;
    Report(lockPath + ": the registry file's lock cannot be opened: " + std::strerror(errno));
    return ErrorRegistryIo;
  }
  const auto giveUp = std::chrono::steady_clock::now() + LockWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= giveUp) {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      Report(path + (busy ? ": the registry file is in use by another program (its lock " + lockPath +
                                " was held for 20 seconds); nothing was changed"
                          : ": the registry file cannot be locked: " + std::string(std::strerror(errno))));
      return ErrorRegistryIo;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  hold.LockFd = fd;
  return ErrorSuccess;
}

// Takes this process's hold on the registry file (the lock when it is the
// first); path is the file's name.
long Hold(std::string& path) {
  if (long rc = RegistryPath(path)) return rc;
  std::lock_guard<std::mutex> guard(HoldsLock);
  TFileHold& hold = Holds[path];
  if (hold.Holders == 0)
    if (long rc = TakeLock(path, hold)) return rc;
  ++hold.Holders;
  return ErrorSuccess;
}

// Gives a hold back; the last one releases the lock and forgets the file.
void Release(const std::string& path) {
  std::lock_guard<std::mutex> guard(HoldsLock);
  auto it = Holds.find(path);
  if (it == Holds.end() || --it->second.Holders > 0) return;
  if (it->second.LockFd >= 0) ::close(it->second.LockFd);
  Holds.erase(it);
}

// The registry file as it stands, under the caller's hold: parsed afresh
// when it changed since it was last parsed.
long LoadFile(const std::string& path, TRegistryFile** file) {
  std::lock_guard<std::mutex> guard(HoldsLock);
  TFileHold& hold = Holds[path];
  const TFileIdentity identity = IdentityOf(path);
  if (hold.Cached && hold.Identity == identity) {
    *file = &hold.File;
    return ErrorSuccess;
  }
  hold.Cached = false;
  hold.File = TRegistryFile();
  std::string text;
  if (identity.Exists) {
    // A file removed since it was looked at is an empty registry.
    const auto read = FileRead::ReadRegularFile(path, MaxRegistryFileSize);
    std::error_code ignored;
    if (read) {
      text.assign(read.Value().begin(), read.Value().end());
    } else if (read.Error().Kind != FileRead::TReadError::CannotOpen || std::filesystem::exists(path, ignored)) {
      Report(path + ": the registry file cannot be read: " + read.Message());
      return ErrorRegistryIo;
    }
  }
  auto parsed = Regedit4::Parse(text);
  if (!parsed) {
    Report(path + ":" + std::to_string(parsed.Error().Line) + ": " + parsed.Message() +
           " (the registry file cannot be parsed; it is left as it is)");
    return ErrorBadDb;
  }
  hold.File = std::move(parsed).Value();
  hold.Cached = true;
  hold.Identity = identity;
  *file = &hold.File;
  return ErrorSuccess;
}

long SaveFile(const TRegistryFile& file);

// Writes the changed file, held under the caller's hold; a file that could
// not be written (SaveFile says why) is parsed afresh next time.
long StoreFile(const std::string& path, const TRegistryFile& file) {
  const long rc = SaveFile(file);
  std::lock_guard<std::mutex> guard(HoldsLock);
  TFileHold& hold = Holds[path];
  if (rc != ErrorSuccess) {
    hold.Cached = false;
    return rc;
  }
  hold.Identity = IdentityOf(path);
  return ErrorSuccess;
}

// Drops the parsed file after a change to it that is not to be stored.
void Forget(const std::string& path) {
  std::lock_guard<std::mutex> guard(HoldsLock);
  auto it = Holds.find(path);
  if (it != Holds.end()) it->second.Cached = false;
}

// One operation's hold on the registry file, given back when it ends.
class TSession {
public:
  TSession() : m_rc(Hold(m_path)) {}
  ~TSession() {
    if (m_rc == ErrorSuccess && !m_kept) Release(m_path);
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // The failure of taking the hold, else of loading the file.
  long Load(TRegistryFile** file) {
    if (m_rc != ErrorSuccess) return m_rc;
    return LoadFile(m_path, file);
  }
  long Store(const TRegistryFile& file) { return StoreFile(m_path, file); }
  const std::string& Path() const { return m_path; }
  // Keeps the hold past the session's end (an open key keeps it until closed).
  void Keep() { m_kept = true; }
  bool Kept() const { return m_kept; }

private:
  std::string m_path;
  long m_rc;
  bool m_kept = false;
};

long SaveFile(const TRegistryFile& file) {
  std::string path;
  if (long rc = RegistryPath(path)) return rc;
  const std::string text = Regedit4::Format(file);

  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // A run that died while saving left its temporary beside the file. A new
  // file is the owner's only: it holds the scrambled password.
  AtomicFile::RemoveStaleTemporaries(path);
  const TResult<void> saved = AtomicFile::ReplaceFile(path, text.data(), text.size(), AtomicFile::TNewFile::Private);
  if (!saved) {
    Report(path + ": the registry file cannot be written (" + saved.Message() + "); it is left as it was");
    return ErrorRegistryIo;
  }
  return ErrorSuccess;
}

TKey* Resolve(TRegistryFile& file, const TOpenKey& open) {
  TKey* key = &file.Root(open.Root);
  for (const std::string& part : open.Path) {
    key = Regedit4::FindSubKey(*key, part);
    if (!key) return nullptr;
  }
  return key;
}

// Loads the file and finds the handle's key.
long LoadKey(THandle handle, TSession& session, TRegistryFile** file, TKey** key) {
  if (!handle) return ErrorInvalidHandle;
  if (long rc = session.Load(file)) return rc;
  *key = Resolve(**file, *static_cast<TOpenKey*>(handle));
  return *key ? ErrorSuccess : ErrorKeyDeleted;
}

}  // namespace

long OpenKey(TRoot root, const std::string& path, bool create, THandle* key, TAccess access) {
  if (!key) return ErrorInvalidParameter;
  *key = nullptr;
  TSession session;
  TRegistryFile* file;
  if (long rc = session.Load(&file)) return rc;
  auto open = std::make_unique<TOpenKey>();
  open->Root = root;
  open->File = session.Path();
  TKey* current = &file->Root(root);
  bool changed = false;
  long rc = ErrorSuccess;
  for (const std::string& part : Regedit4::SplitPath(path)) {
    TKey* sub = Regedit4::FindSubKey(*current, part);
    if (!sub) {
      if (!create) {
        rc = ErrorFileNotFound;
        break;
      }
      if (current->Denied) {
        rc = ErrorAccessDenied;
        break;
      }
      sub = &Regedit4::AddSubKey(*current, part);
      changed = true;
    }
    open->Path.push_back(sub->Name);
    current = sub;
  }
  if (rc == ErrorSuccess && current->Denied && access == TAccess::Full) rc = ErrorAccessDenied;
  if (rc != ErrorSuccess) {
    // Keys made on the way to a refused one are not kept.
    if (changed) Forget(session.Path());
    return rc;
  }
  open->ReadOnly = access == TAccess::Read;
  if (changed)
    if (long stored = session.Store(*file)) return stored;
  session.Keep();
  *key = open.release();
  return ErrorSuccess;
}

long CloseKey(THandle key) {
  if (!key) return ErrorInvalidHandle;
  auto* open = static_cast<TOpenKey*>(key);
  Release(open->File);
  delete open;
  return ErrorSuccess;
}

long QueryValue(THandle handle, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                uint32_t* size) {
  TSession session;
  TRegistryFile* file;
  TKey* key;
  if (long rc = LoadKey(handle, session, &file, &key)) return rc;
  TValue* value = Regedit4::FindValue(*key, name);
  if (!value) return ErrorFileNotFound;
  if (type) *type = value->Type;
  if (size) *size = static_cast<uint32_t>(value->Data.size());
  if (data) *data = value->Data;
  return ErrorSuccess;
}

long SetValue(THandle handle, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (!handle) return ErrorInvalidHandle;
  if (size > 0 && !data) return ErrorInvalidParameter;
  const char* failing = std::getenv("TARVO_REGISTRY_FAIL_WRITE");
  if (failing && Text::EqualNoCase(failing, name)) return ErrorAccessDenied;
  if (static_cast<TOpenKey*>(handle)->ReadOnly) return ErrorAccessDenied;
  TSession session;
  TRegistryFile* file;
  TKey* key;
  if (long rc = LoadKey(handle, session, &file, &key)) return rc;
  TValue* value = Regedit4::FindValue(*key, name);
  if (!value) {
    TValue added;
    added.Name = name;
    value = &Regedit4::AddValue(*key, std::move(added));
  }
  value->Type = type;
  value->Data.assign(data, data + size);
  return session.Store(*file);
}

long EnumSubKeys(THandle handle, std::vector<std::string>* names) {
  if (!names) return ErrorInvalidParameter;
  TSession session;
  TRegistryFile* file;
  TKey* key;
  if (long rc = LoadKey(handle, session, &file, &key)) return rc;
  names->clear();
  for (const auto& sub : key->SubKeys) names->push_back(sub->Name);
  std::sort(names->begin(), names->end(), Regedit4::LessName);
  return ErrorSuccess;
}

long EnumValues(THandle handle, std::vector<std::string>* names) {
  if (!names) return ErrorInvalidParameter;
  TSession session;
  TRegistryFile* file;
  TKey* key;
  if (long rc = LoadKey(handle, session, &file, &key)) return rc;
  names->clear();
  for (const TValue& value : key->Values) names->push_back(value.Name);
  return ErrorSuccess;
}

long DeleteKeyTree(THandle handle, const std::string& subKey) {
  std::vector<std::string> parts = Regedit4::SplitPath(subKey);
  if (parts.empty()) return ErrorInvalidParameter;
  if (handle && static_cast<TOpenKey*>(handle)->ReadOnly) return ErrorAccessDenied;
  TSession session;
  TRegistryFile* file;
  TKey* parent;
  if (long rc = LoadKey(handle, session, &file, &parent)) return rc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = Regedit4::FindSubKey(*parent, parts[i]);
    if (!parent) return ErrorFileNotFound;
  }
  TKey* doomed = Regedit4::FindSubKey(*parent, parts.back());
  if (!doomed) return ErrorFileNotFound;
  if (Regedit4::HoldsDeniedKey(*doomed)) return ErrorAccessDenied;
  Regedit4::RemoveSubKey(*parent, parts.back());
  return session.Store(*file);
}

}  // namespace RegistryApi
