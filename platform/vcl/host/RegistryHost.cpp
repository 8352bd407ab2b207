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
// every operation with ErrorBadDb and is never overwritten. Every change
// rewrites the whole file atomically (temporary file, then rename); comment
// lines other than the knob below are not kept.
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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace RegistryApi {
namespace {

constexpr const char* RootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr const char* DeniedMarker = ";access=denied";

struct TValue {
  std::string name;
  uint32_t type = RegNone;
  std::vector<uint8_t> data;
};

struct TKey {
  std::string name;
  bool denied = false;
  std::vector<TValue> values;
  std::vector<std::unique_ptr<TKey>> subKeys;
};

struct TRegistryFile {
  TKey roots[2];
  TKey& Root(TRoot root) { return roots[root == TRoot::LocalMachine ? 1 : 0]; }
};

// What an open handle holds: the key is found again by its path on every
// operation, since the file may change between them.
struct TOpenKey {
  TRoot root;
  std::vector<std::string> path;
  bool readOnly = false;
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

bool LessName(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

TKey* FindSubKey(TKey& key, std::string_view name) {
  for (auto& sub : key.subKeys)
    if (SameName(sub->name, name)) return sub.get();
  return nullptr;
}

TKey& AddSubKey(TKey& key, std::string_view name) {
  key.subKeys.push_back(std::make_unique<TKey>());
  key.subKeys.back()->name = std::string(name);
  return *key.subKeys.back();
}

TValue* FindValue(TKey& key, std::string_view name) {
  for (auto& value : key.values)
    if (SameName(value.name, name)) return &value;
  return nullptr;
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

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ---- reading the file ----

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexNumber(std::string_view s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>* out) {
  s = Trim(s);
  if (s.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(',', start);
    std::string_view item = Trim(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
    out->push_back(static_cast<uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A quoted text at the start of s; *rest is what follows the closing quote.
bool ParseQuoted(std::string_view s, std::string* text, std::string_view* rest) {
  if (s.empty() || s.front() != '"') return false;
  text->clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      c = s[++i];
    }
    text->push_back(c);
  }
  return false;
}

bool ParseValueLine(std::string_view line, TValue* value) {
  std::string_view rest;
  if (line.front() == '@') {
    value->name.clear();
    rest = line.substr(1);
  } else if (!ParseQuoted(line, &value->name, &rest)) {
    return false;
  }
  rest = Trim(rest);
  if (rest.empty() || rest.front() != '=') return false;
  rest = Trim(rest.substr(1));
  value->data.clear();
  if (!rest.empty() && rest.front() == '"') {
    std::string text;
    std::string_view after;
    if (!ParseQuoted(rest, &text, &after) || !Trim(after).empty()) return false;
    value->type = RegSz;
    value->data.assign(text.begin(), text.end());
    value->data.push_back(0);
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    uint32_t v;
    if (!ParseHexNumber(rest.substr(6), &v)) return false;
    value->type = RegDword;
    for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    value->type = RegBinary;
    return ParseHexBytes(rest.substr(4), &value->data);
  }
  if (rest.substr(0, 4) == "hex(") {
    std::size_t close = rest.find("):");
    if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), &value->type))
      return false;
    return ParseHexBytes(rest.substr(close + 2), &value->data);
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
  else if (!ParseQuoted(line, &name, &rest)) return false;
  rest = Trim(rest);
  if (rest.empty() || rest.front() != '=') return false;
  return Trim(rest.substr(1)).substr(0, 3) == "hex";
}

// Splits the text into logical lines: a hex list that ends in a backslash
// continues on the next line.
std::vector<std::string> LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string pending;
  bool continuing = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    bool continues = !line.empty() && line.back() == '\\' && (continuing || IsHexValueLine(line));
    if (continues) line.remove_suffix(1);
    pending.append(line);
    continuing = continues;
    if (!continues) {
      lines.push_back(std::move(pending));
      pending.clear();
    }
  }
  if (continuing) lines.push_back(std::move(pending));
  return lines;
}

long ParseFile(const std::string& text, TRegistryFile* file) {
  std::vector<std::string> lines = LogicalLines(text);
  bool sawHeader = false;
  TKey* current = nullptr;
  for (const std::string& raw : lines) {
    std::string_view line = raw;
    if (!sawHeader && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (line.empty()) continue;
    if (!sawHeader) {
      if (line != "REGEDIT4") return ErrorBadDb;
      sawHeader = true;
      continue;
    }
    if (line.front() == ';') {
      if (line == DeniedMarker) {
        if (!current) return ErrorBadDb;
        current->denied = true;
      }
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return ErrorBadDb;
      std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
      if (parts.empty()) return ErrorBadDb;
      if (SameName(parts[0], RootNames[0])) current = &file->roots[0];
      else if (SameName(parts[0], RootNames[1])) current = &file->roots[1];
      else return ErrorBadDb;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        TKey* sub = FindSubKey(*current, parts[i]);
        current = sub ? sub : &AddSubKey(*current, parts[i]);
      }
      continue;
    }
    TValue value;
    if (!current || !ParseValueLine(line, &value)) return ErrorBadDb;
    if (TValue* existing = FindValue(*current, value.name)) existing->type = value.type, existing->data = value.data;
    else current->values.push_back(std::move(value));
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
  if (value.type != RegSz || value.data.empty() || value.data.back() != 0) return false;
  return std::none_of(value.data.begin(), value.data.end() - 1,
                      [](uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

void AppendHexBytes(std::string* out, const std::vector<uint8_t>& data, std::size_t column) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out->push_back(',');
      ++column;
      if (column > 74) {
        out->append("\\\n  ");
        column = 2;
      }
    }
    out->push_back(digits[data[i] >> 4]);
    out->push_back(digits[data[i] & 15]);
    column += 2;
  }
}

std::string FormatValue(const TValue& value) {
  std::string line = value.name.empty() ? "@=" : Quote(value.name) + "=";
  if (WritableAsText(value)) {
    line += Quote(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
  } else if (value.type == RegDword && value.data.size() == 4) {
    char buffer[16];
    uint32_t v = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<uint32_t>(value.data[3]) << 24;
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    line += buffer;
  } else {
    if (value.type == RegBinary) {
      line += "hex:";
    } else {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
      line += buffer;
    }
    AppendHexBytes(&line, value.data, line.size());
  }
  return line + "\n";
}

void FormatKey(const TKey& key, const std::string& path, bool isRoot, std::string* out) {
  if (!isRoot || !key.values.empty()) {
    *out += "\n[" + path + "]\n";
    if (key.denied) *out += std::string(DeniedMarker) + "\n";
    for (const TValue& value : key.values) *out += FormatValue(value);
  }
  for (const auto& sub : key.subKeys) FormatKey(*sub, path + "\\" + sub->name, false, out);
}

// ---- the file on disk ----

long RegistryPath(std::string* path) {
  const char* named = std::getenv("TARVO_REGISTRY");
  if (named && *named) {
    *path = named;
    return ErrorSuccess;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) {
    *path = std::string(config) + "/tarvopalm/registry.reg";
    return ErrorSuccess;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return ErrorRegistryIo;
  *path = std::string(home) + "/.config/tarvopalm/registry.reg";
  return ErrorSuccess;
}

long LoadFile(TRegistryFile* file) {
  std::string path;
  if (long rc = RegistryPath(&path)) return rc;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return errno == ENOENT ? ErrorSuccess : ErrorRegistryIo;
  std::string text;
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return ErrorRegistryIo;
  return ParseFile(text, file);
}

long SaveFile(const TRegistryFile& file) {
  std::string path;
  if (long rc = RegistryPath(&path)) return rc;
  std::string text = "REGEDIT4\n";
  for (int i = 1; i >= 0; --i) FormatKey(file.roots[i], RootNames[i], true, &text);

  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return ErrorRegistryIo;
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t written = ::write(fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    p += written;
    left -= static_cast<std::size_t>(written);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return ErrorRegistryIo;
  }
  return ErrorSuccess;
}

TKey* Resolve(TRegistryFile& file, const TOpenKey& open) {
  TKey* key = &file.Root(open.root);
  for (const std::string& part : open.path) {
    key = FindSubKey(*key, part);
    if (!key) return nullptr;
  }
  return key;
}

bool HoldsDeniedKey(const TKey& key) {
  if (key.denied) return true;
  return std::any_of(key.subKeys.begin(), key.subKeys.end(), [](const auto& sub) { return HoldsDeniedKey(*sub); });
}

// Loads the file and finds the handle's key.
long LoadKey(THandle handle, TRegistryFile* file, TKey** key) {
  if (!handle) return ErrorInvalidHandle;
  if (long rc = LoadFile(file)) return rc;
  *key = Resolve(*file, *static_cast<TOpenKey*>(handle));
  return *key ? ErrorSuccess : ErrorKeyDeleted;
}

}  // namespace

long OpenKey(TRoot root, const std::string& path, bool create, THandle* key, TAccess access) {
  if (!key) return ErrorInvalidParameter;
  *key = nullptr;
  TRegistryFile file;
  if (long rc = LoadFile(&file)) return rc;
  auto open = std::make_unique<TOpenKey>();
  open->root = root;
  TKey* current = &file.Root(root);
  bool changed = false;
  for (const std::string& part : SplitPath(path)) {
    TKey* sub = FindSubKey(*current, part);
    if (!sub) {
      if (!create) return ErrorFileNotFound;
      if (current->denied) return ErrorAccessDenied;
      sub = &AddSubKey(*current, part);
      changed = true;
    }
    open->path.push_back(sub->name);
    current = sub;
  }
  if (current->denied && access == TAccess::Full) return ErrorAccessDenied;
  open->readOnly = access == TAccess::Read;
  if (changed)
    if (long rc = SaveFile(file)) return rc;
  *key = open.release();
  return ErrorSuccess;
}

long CloseKey(THandle key) {
  if (!key) return ErrorInvalidHandle;
  delete static_cast<TOpenKey*>(key);
  return ErrorSuccess;
}

long QueryValue(THandle handle, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                uint32_t* size) {
  TRegistryFile file;
  TKey* key;
  if (long rc = LoadKey(handle, &file, &key)) return rc;
  TValue* value = FindValue(*key, name);
  if (!value) return ErrorFileNotFound;
  if (type) *type = value->type;
  if (size) *size = static_cast<uint32_t>(value->data.size());
  if (data) *data = value->data;
  return ErrorSuccess;
}

long SetValue(THandle handle, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (!handle) return ErrorInvalidHandle;
  if (size > 0 && !data) return ErrorInvalidParameter;
  const char* failing = std::getenv("TARVO_REGISTRY_FAIL_WRITE");
  if (failing && SameName(failing, name)) return ErrorAccessDenied;
  if (static_cast<TOpenKey*>(handle)->readOnly) return ErrorAccessDenied;
  TRegistryFile file;
  TKey* key;
  if (long rc = LoadKey(handle, &file, &key)) return rc;
  TValue* value = FindValue(*key, name);
  if (!value) {
    key->values.emplace_back();
    value = &key->values.back();
    value->name = name;
  }
  value->type = type;
  value->data.assign(data, data + size);
  return SaveFile(file);
}

long EnumSubKeys(THandle handle, std::vector<std::string>* names) {
  if (!names) return ErrorInvalidParameter;
  TRegistryFile file;
  TKey* key;
  if (long rc = LoadKey(handle, &file, &key)) return rc;
  names->clear();
  for (const auto& sub : key->subKeys) names->push_back(sub->name);
  std::sort(names->begin(), names->end(), LessName);
  return ErrorSuccess;
}

long EnumValues(THandle handle, std::vector<std::string>* names) {
  if (!names) return ErrorInvalidParameter;
  TRegistryFile file;
  TKey* key;
  if (long rc = LoadKey(handle, &file, &key)) return rc;
  names->clear();
  for (const TValue& value : key->values) names->push_back(value.name);
  return ErrorSuccess;
}

long DeleteKeyTree(THandle handle, const std::string& subKey) {
  std::vector<std::string> parts = SplitPath(subKey);
  if (parts.empty()) return ErrorInvalidParameter;
  if (handle && static_cast<TOpenKey*>(handle)->readOnly) return ErrorAccessDenied;
  TRegistryFile file;
  TKey* parent;
  if (long rc = LoadKey(handle, &file, &parent)) return rc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = FindSubKey(*parent, parts[i]);
    if (!parent) return ErrorFileNotFound;
  }
  auto& siblings = parent->subKeys;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [&](const auto& sub) { return SameName(sub->name, parts.back()); });
  if (it == siblings.end()) return ErrorFileNotFound;
  if (HoldsDeniedKey(**it)) return ErrorAccessDenied;
  siblings.erase(it);
  return SaveFile(file);
}

}  // namespace RegistryApi
