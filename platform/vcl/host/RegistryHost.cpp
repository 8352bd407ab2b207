// The registry kept in a REGEDIT4 text file, so that a person can read and
// edit it:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Quenlis\TarvoPalm]
//   "Proxy"="proxy.example"
//   "Port"=dword:00001f90
//   "Blob"=hex:01,02,03
//   "Path"=hex(2):25,41,25,00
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
// Key and value names compare without regard to case, and keep the spelling
// with which they were first written. REG_SZ data that ends in its one zero
// byte is written as a quoted text (\\ and \" escaped), a 4-byte REG_DWORD
// as dword:, REG_BINARY as hex:, every other type as hex(N): with N in hex.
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
#include "platform/base/Bytes.h"
#include "platform/base/FileRead.h"
#include "platform/base/Text.h"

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
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace RegistryApi {
namespace {

constexpr const char* RootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr const char* DeniedMarker = ";access=denied";
// Far beyond any registry of this system (a few keys); a larger file is
// refused before it is read.
constexpr uint64_t MaxRegistryFileSize = 256ull << 20;

struct TValue {
  std::string Name;
  uint32_t Type = RegNone;
  std::vector<uint8_t> Data;
};

// A name as the registry compares it: ASCII letters in upper case.
std::string Folded(std::string_view name) { return Text::UpperAscii(name); }

struct TKey {
  std::string Name;
  bool Denied = false;
  std::vector<TValue> Values;
  std::vector<std::unique_ptr<TKey>> SubKeys;
  // Positions in Values and SubKeys by folded name.
  std::unordered_map<std::string, std::size_t> ValueIndex;
  std::unordered_map<std::string, std::size_t> SubKeyIndex;
};

struct TRegistryFile {
  TKey Roots[2];
  TKey& Root(TRoot root) { return Roots[root == TRoot::LocalMachine ? 1 : 0]; }
};

// What an open handle holds: the key is found again by its path on every
// operation, since the file may change between them.
struct TOpenKey {
  TRoot Root;
  std::vector<std::string> Path;
  std::string File;  // the registry file whose hold the handle keeps
  bool ReadOnly = false;
};

// Names in the registry's order: letters folded to upper case, then byte
// by byte.
bool LessName(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Text::UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(Text::UpperAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

TKey* FindSubKey(TKey& key, std::string_view name) {
  auto it = key.SubKeyIndex.find(Folded(name));
  return it == key.SubKeyIndex.end() ? nullptr : key.SubKeys[it->second].get();
}

TKey& AddSubKey(TKey& key, std::string_view name) {
  key.SubKeyIndex[Folded(name)] = key.SubKeys.size();
  key.SubKeys.push_back(std::make_unique<TKey>());
  key.SubKeys.back()->Name = std::string(name);
  return *key.SubKeys.back();
}

void RemoveSubKey(TKey& key, std::size_t at) {
  key.SubKeys.erase(key.SubKeys.begin() + static_cast<std::ptrdiff_t>(at));
  key.SubKeyIndex.clear();
  for (std::size_t i = 0; i < key.SubKeys.size(); ++i) key.SubKeyIndex[Folded(key.SubKeys[i]->Name)] = i;
}

TValue* FindValue(TKey& key, std::string_view name) {
  auto it = key.ValueIndex.find(Folded(name));
  return it == key.ValueIndex.end() ? nullptr : &key.Values[it->second];
}

TValue& AddValue(TKey& key, TValue value) {
  key.ValueIndex[Folded(value.Name)] = key.Values.size();
  key.Values.push_back(std::move(value));
  return key.Values.back();
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

using Text::Trim;

// ---- reading the file ----

bool ParseHexNumber(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = Text::HexDigitValue(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  s = Trim(s);
  if (s.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(',', start);
    std::string_view item = Trim(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (item.size() != 2 || Text::HexDigitValue(item[0]) < 0 || Text::HexDigitValue(item[1]) < 0) return false;
    out.push_back(static_cast<uint8_t>(Text::HexDigitValue(item[0]) * 16 + Text::HexDigitValue(item[1])));
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A quoted text at the start of s; rest is what follows the closing quote.
bool ParseQuoted(std::string_view s, std::string& text, std::string_view& rest) {
  if (s.empty() || s.front() != '"') return false;
  text.clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      c = s[++i];
    }
    text.push_back(c);
  }
  return false;
}

bool ParseValueLine(std::string_view line, TValue& value) {
  std::string_view rest;
  if (line.front() == '@') {
    value.Name.clear();
    rest = line.substr(1);
  } else if (!ParseQuoted(line, value.Name, rest)) {
    return false;
  }
  rest = Trim(rest);
  if (rest.empty() || rest.front() != '=') return false;
  rest = Trim(rest.substr(1));
  value.Data.clear();
  if (!rest.empty() && rest.front() == '"') {
    std::string text;
    std::string_view after;
    if (!ParseQuoted(rest, text, after) || !Trim(after).empty()) return false;
    value.Type = RegSz;
    value.Data.assign(text.begin(), text.end());
    value.Data.push_back(0);
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    uint32_t v;
    if (!ParseHexNumber(rest.substr(6), v)) return false;
    value.Type = RegDword;
    const auto bytes = Bytes::LittleEndian32(v);
    value.Data.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    value.Type = RegBinary;
    return ParseHexBytes(rest.substr(4), value.Data);
  }
  if (rest.substr(0, 4) == "hex(") {
    std::size_t close = rest.find("):");
    if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), value.Type))
      return false;
    return ParseHexBytes(rest.substr(close + 2), value.Data);
  }
  return false;
}

// Whether a line is a value whose data is a hex list, the only data that
// may continue on the next line.
bool IsHexValueLine(std::string_view line) {
  std::string name;
  std::string_view rest;
  if (line.empty()) return false;
  if (line.front() == '@') rest = line.substr(1);
  else if (!ParseQuoted(line, name, rest)) return false;
  rest = Trim(rest);
  if (rest.empty() || rest.front() != '=') return false;
  return Trim(rest.substr(1)).substr(0, 3) == "hex";
}

// A logical line and the number (from 1) of the line of the file it starts on.
struct TLine {
  std::size_t Number;
  std::string Text;
};

// Splits the text into logical lines: a hex list that ends in a backslash
// continues on the next line.
std::vector<TLine> LogicalLines(const std::string& text) {
  std::vector<TLine> lines;
  std::string pending;
  bool continuing = false;
  std::size_t start = 0, number = 0, first = 1;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    ++number;
    if (!continuing) first = number;
    bool continues = !line.empty() && line.back() == '\\' && (continuing || IsHexValueLine(line));
    if (continues) line.remove_suffix(1);
    pending.append(line);
    continuing = continues;
    if (!continues) {
      lines.push_back({first, std::move(pending)});
      pending.clear();
    }
  }
  if (continuing) lines.push_back({first, std::move(pending)});
  return lines;
}

// Parses the whole text; on a fault, ErrorBadDb with the line and what is
// wrong with it in problem.
long ParseFile(const std::string& text, TRegistryFile& file, std::string& problem) {
  std::vector<TLine> lines = LogicalLines(text);
  bool sawHeader = false;
  TKey* current = nullptr;
  for (const TLine& raw : lines) {
    auto fault = [&](const char* what) {
      problem = "line " + std::to_string(raw.Number) + ": " + what;
      return ErrorBadDb;
    };
    std::string_view line = raw.Text;
    if (!sawHeader && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (line.empty()) continue;
    if (!sawHeader) {
      if (line != "REGEDIT4") return fault("the file does not begin with the line REGEDIT4");
      sawHeader = true;
      continue;
    }
    if (line.front() == ';') {
      if (line == DeniedMarker) {
        if (!current) return fault("\";access=denied\" before the first key");
        current->Denied = true;
      }
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fault("a key line without its closing \"]\"");
      std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
      if (parts.empty()) return fault("a key without a name");
      if (Text::EqualNoCase(parts[0], RootNames[0])) current = &file.Roots[0];
      else if (Text::EqualNoCase(parts[0], RootNames[1])) current = &file.Roots[1];
      else return fault("a key under neither HKEY_LOCAL_MACHINE nor HKEY_CURRENT_USER");
      for (std::size_t i = 1; i < parts.size(); ++i) {
        TKey* sub = FindSubKey(*current, parts[i]);
        current = sub ? sub : &AddSubKey(*current, parts[i]);
      }
      continue;
    }
    if (!current) return fault("a value before the first key");
    TValue value;
    if (!ParseValueLine(line, value)) return fault("neither a key, a value nor a comment");
    if (TValue* existing = FindValue(*current, value.Name)) existing->Type = value.Type, existing->Data = value.Data;
    else AddValue(*current, std::move(value));
  }
  return ErrorSuccess;
}

// ---- writing the file ----

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool WritableAsText(const TValue& value) {
  if (value.Type != RegSz || value.Data.empty() || value.Data.back() != 0) return false;
  return std::none_of(value.Data.begin(), value.Data.end() - 1,
                      [](uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

void AppendHexBytes(std::string& out, const std::vector<uint8_t>& data, std::size_t column) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
      ++column;
      if (column > 74) {
        out.append("\\\n  ");
        column = 2;
      }
    }
    out.push_back(Text::LowerHexDigit(data[i] >> 4));
    out.push_back(Text::LowerHexDigit(data[i]));
    column += 2;
  }
}

std::string FormatValue(const TValue& value) {
  std::string line = value.Name.empty() ? "@=" : Quote(value.Name) + "=";
  if (WritableAsText(value)) {
    line += Quote(std::string_view(reinterpret_cast<const char*>(value.Data.data()), value.Data.size() - 1));
  } else if (value.Type == RegDword && value.Data.size() == 4) {
    char buffer[16];
    const uint32_t v = Bytes::ReadLittleEndian32(value.Data.data());
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    line += buffer;
  } else {
    if (value.Type == RegBinary) {
      line += "hex:";
    } else {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "hex(%x):", value.Type);
      line += buffer;
    }
    AppendHexBytes(line, value.Data, line.size());
  }
  return line + "\n";
}

void FormatKey(const TKey& key, const std::string& path, bool isRoot, std::string& out) {
  if (!isRoot || !key.Values.empty()) {
    out += "\n[" + path + "]\n";
    if (key.Denied) out += std::string(DeniedMarker) + "\n";
    for (const TValue& value : key.Values) out += FormatValue(value);
  }
  for (const auto& sub : key.SubKeys) FormatKey(*sub, path + "\\" + sub->Name, false, out);
}

// ---- the file on disk ----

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
  std::string problem;
  if (long rc = ParseFile(text, hold.File, problem)) {
    Report(path + ":" + problem.substr(5) + " (the registry file cannot be parsed; it is left as it is)");
    hold.File = TRegistryFile();
    return rc;
  }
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
  std::string text = "REGEDIT4\n";
  for (int i = 1; i >= 0; --i) FormatKey(file.Roots[i], RootNames[i], true, text);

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
    key = FindSubKey(*key, part);
    if (!key) return nullptr;
  }
  return key;
}

bool HoldsDeniedKey(const TKey& key) {
  if (key.Denied) return true;
  return std::any_of(key.SubKeys.begin(), key.SubKeys.end(), [](const auto& sub) { return HoldsDeniedKey(*sub); });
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
  for (const std::string& part : SplitPath(path)) {
    TKey* sub = FindSubKey(*current, part);
    if (!sub) {
      if (!create) {
        rc = ErrorFileNotFound;
        break;
      }
      if (current->Denied) {
        rc = ErrorAccessDenied;
        break;
      }
      sub = &AddSubKey(*current, part);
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
  TValue* value = FindValue(*key, name);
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
  TValue* value = FindValue(*key, name);
  if (!value) {
    TValue added;
    added.Name = name;
    value = &AddValue(*key, std::move(added));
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
  std::sort(names->begin(), names->end(), LessName);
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
  std::vector<std::string> parts = SplitPath(subKey);
  if (parts.empty()) return ErrorInvalidParameter;
  if (handle && static_cast<TOpenKey*>(handle)->ReadOnly) return ErrorAccessDenied;
  TSession session;
  TRegistryFile* file;
  TKey* parent;
  if (long rc = LoadKey(handle, session, &file, &parent)) return rc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = FindSubKey(*parent, parts[i]);
    if (!parent) return ErrorFileNotFound;
  }
  TKey* doomed = FindSubKey(*parent, parts.back());
  if (!doomed) return ErrorFileNotFound;
  if (HoldsDeniedKey(*doomed)) return ErrorAccessDenied;
  RemoveSubKey(*parent, parent->SubKeyIndex.at(Folded(parts.back())));
  return session.Store(*file);
}

}  // namespace RegistryApi
