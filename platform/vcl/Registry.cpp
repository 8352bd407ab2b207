/*
 * Keeps at most one registry key open under a chosen root and turns names, text and numbers into
 * RegistryApi calls. OpenKey and CloseKey change the handle and its path together, and Resolve
 * builds relative paths from that path, so the two must describe the same key. Value operations
 * work on the open handle, while DeleteKey opens a parent handle of its own and leaves the current
 * one alone.
 */
#include "platform/vcl/Registry.h"

#include "platform/base/Bytes.h"

using namespace RegistryApi;

namespace {

std::string Quoted(const char* format, const std::string& name) {
  std::string text(format);
  // format must hold a "%s": without one, find returns npos and replace throws std::out_of_range.
  return text.replace(text.find("%s"), 2, name);
}

}  // namespace

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(TRoot root) {
  CloseKey();
  m_root = root;
}

std::string TRegistry::Resolve(const std::string& key) const {
  std::string path;
  if (!key.empty() && key.front() == '\\') {
    path = key.substr(1);
  } else if (m_key && !m_path.empty()) {
    // An empty key means the current key itself; with "Software\A" open, "B" becomes
    // "Software\A\B".
    path = key.empty() ? m_path : m_path + "\\" + key;
  } else {
    path = key;
  }
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::string path = Resolve(key);
  THandle opened = nullptr;
  m_lastError = RegistryApi::OpenKey(m_root, path, canCreate, &opened);
  if (m_lastError != ErrorSuccess) return false;
  // The old key is given up only now, so a failed open leaves it current. Resolve had to run
  // earlier, because this clears m_path.
  CloseKey();
  m_key = opened;
  m_path = path;
  return true;
}

void TRegistry::CloseKey() {
  if (m_key) RegistryApi::CloseKey(m_key);
  m_key = nullptr;
  m_path.clear();
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  m_lastError = m_key ? EnumSubKeys(m_key, &names) : ErrorInvalidHandle;
  if (m_lastError != ErrorSuccess) names.clear();
  return names;
}

bool TRegistry::ValueExists(const std::string& name) const {
  return m_key && QueryValue(m_key, name, nullptr, nullptr) == ErrorSuccess;
}

std::string TRegistry::ReadString(const std::string& name) const {
  uint32_t type = RegNone;
  std::vector<uint8_t> data;
  if (!m_key || QueryValue(m_key, name, &type, &data) != ErrorSuccess) return {};
  if (type != RegSz && type != RegExpandSz) {
    throw ERegistryException(Quoted("Invalid data type for '%s'", name));
  }
  // The stored size normally counts the terminating zero, but nothing
  // forces a writer to include it.
  std::string text(data.begin(), data.end());
  // Without a zero, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find('\0'));
}

void TRegistry::Write(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
  if (!m_key ||
      SetValue(m_key, name, type, data.data(), static_cast<uint32_t>(data.size())) != ErrorSuccess) {
    throw ERegistryException(Quoted("Failed to set data for '%s'", name));
  }
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  std::vector<uint8_t> data(value.begin(), value.end());
  // The zero counts in the stored size: "ab" takes three bytes.
  data.push_back(0);
  Write(name, RegSz, data);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  // REG_DWORD data is little-endian whatever the machine.
  const auto data = Bytes::LittleEndian32(static_cast<uint32_t>(value));
  Write(name, RegDword, std::vector<uint8_t>(data.begin(), data.end()));
}

bool TRegistry::DeleteKey(const std::string& key) {
  const std::string path = Resolve(key);
  const size_t split = path.rfind('\\');
  const std::string parent = split == std::string::npos ? std::string() : path.substr(0, split);
  const std::string leaf = split == std::string::npos ? path : path.substr(split + 1);
  // Resolve strips trailing backslashes, so leaf is empty only when the path is the root itself,
  // which DeleteKeyTree does not accept.
  if (leaf.empty()) return false;
  THandle parentKey = nullptr;
  if (RegistryApi::OpenKey(m_root, parent, false, &parentKey) != ErrorSuccess) return false;
  const bool deleted = DeleteKeyTree(parentKey, leaf) == ErrorSuccess;
  RegistryApi::CloseKey(parentKey);
  return deleted;
}
