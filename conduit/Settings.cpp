#include "conduit/Settings.h"

#include <memory>
#include <new>
#include <vector>

#include "conduit/PasswordScramble.h"
#include "platform/base/Bytes.h"
#include "platform/vcl/RegistryApi.h"

bool Use_Proxy = false;
std::string Proxy = "proxy";
uint16_t Port = 8080;
bool Proxy_Authorize = false;
std::string UserName;
std::string Password;

void ResetSettings() {
  Use_Proxy = false;
  Proxy = "proxy";
  Port = 8080;
  Proxy_Authorize = false;
  UserName.clear();
  Password.clear();
}

namespace {

using RegistryApi::THandle;

using RegistryApi::TAccess;
using RegistryApi::TRoot;

// The settings key, opened under one root and closed when done. It lives
// under HKEY_LOCAL_MACHINE; a user who may not write there keeps his own
// copy under the same path in HKEY_CURRENT_USER, which is read first.
class TSettingsKey {
public:
  TSettingsKey(TRoot root, bool create, TAccess access) {
    if (RegistryApi::OpenKey(root, SettingsKeyPath, create, &m_key, access) != 0) m_key = nullptr;
  }
  ~TSettingsKey() {
    if (m_key) RegistryApi::CloseKey(m_key);
  }
  TSettingsKey(const TSettingsKey&) = delete;
  TSettingsKey& operator=(const TSettingsKey&) = delete;

  bool IsOpen() const { return m_key != nullptr; }

  // A stored REG_DWORD of exactly four bytes; anything else is skipped.
  bool ReadDword(const char* name, uint32_t& value) const {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (RegistryApi::QueryValue(m_key, name, &type, &data) != 0) return false;
    if (type != RegistryApi::RegDword || data.size() != 4) return false;
    value = Bytes::ReadLittleEndian32(data.data());
    return true;
  }

  // A stored REG_SZ or REG_EXPAND_SZ (not expanded), up to its first zero.
  bool ReadText(const char* name, std::string& value) const {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (RegistryApi::QueryValue(m_key, name, &type, &data) != 0) return false;
    if (type != RegistryApi::RegSz && type != RegistryApi::RegExpandSz) return false;
    std::size_t length = 0;
    while (length < data.size() && data[length] != 0) ++length;
    value.assign(reinterpret_cast<const char*>(data.data()), length);
    return true;
  }

  void WriteDword(const char* name, uint32_t value) const {
    const auto data = Bytes::LittleEndian32(value);
    RegistryApi::SetValue(m_key, name, RegistryApi::RegDword, data.data(), 4);
  }

  // Written with its terminating zero, counted in the size.
  void WriteText(const char* name, const std::string& value) const {
    RegistryApi::SetValue(m_key, name, RegistryApi::RegSz, reinterpret_cast<const uint8_t*>(value.c_str()),
                          static_cast<uint32_t>(value.size() + 1));
  }

private:
  static constexpr const char* SettingsKeyPath = "\\Software\\Quenlis\\TarvoPalm";
  THandle m_key = nullptr;
};

// The key the settings are read from: the user's copy when there is one,
// else the machine's, created (empty) when missing and allowed.
std::unique_ptr<TSettingsKey> OpenForReading() {
  auto key = std::make_unique<TSettingsKey>(TRoot::CurrentUser, false, TAccess::Read);
  if (key->IsOpen()) return key;
  key = std::make_unique<TSettingsKey>(TRoot::LocalMachine, false, TAccess::Read);
  if (key->IsOpen()) return key;
  return std::make_unique<TSettingsKey>(TRoot::LocalMachine, true, TAccess::Full);
}

// The key the settings are written to: where they are read from, so that a
// save is what the next load finds; the user's copy, made now, when the
// machine's key cannot be written.
std::unique_ptr<TSettingsKey> OpenForWriting() {
  auto key = std::make_unique<TSettingsKey>(TRoot::CurrentUser, false, TAccess::Full);
  if (key->IsOpen()) return key;
  key = std::make_unique<TSettingsKey>(TRoot::LocalMachine, true, TAccess::Full);
  if (key->IsOpen()) return key;
  return std::make_unique<TSettingsKey>(TRoot::CurrentUser, true, TAccess::Full);
}

}  // namespace

void LoadSettings() {
  try {
    const std::unique_ptr<TSettingsKey> opened = OpenForReading();
    const TSettingsKey& key = *opened;
    if (!key.IsOpen()) return;
    uint32_t number;
    std::string text;
    if (key.ReadDword("Use_Proxy", number)) Use_Proxy = number != 0;
    if (key.ReadText("Proxy", text)) Proxy = text;
    if (key.ReadDword("Port", number)) Port = static_cast<uint16_t>(number);
    if (key.ReadDword("Proxy_Authorize", number)) Proxy_Authorize = number != 0;
    if (key.ReadText("UserName", text)) UserName = text;
    // An empty stored text is the empty password; unscrambled it would be
    // the keystream's first bytes.
    if (key.ReadText("Password", text)) Password = text.empty() ? std::string() : UnscramblePassword(text);
  } catch (const std::bad_alloc&) {
    // The registry calls answer with codes; only memory can run out here.
    // The store reports nothing; what could not be read keeps its value.
  }
}

void SaveSettings() {
  try {
    const std::unique_ptr<TSettingsKey> opened = OpenForWriting();
    const TSettingsKey& key = *opened;
    if (!key.IsOpen()) return;
    // Each write stands alone: one that fails leaves the others to be made.
    key.WriteDword("Use_Proxy", Use_Proxy ? 1 : 0);
    key.WriteText("Proxy", Proxy);
    key.WriteDword("Port", Port);
    key.WriteDword("Proxy_Authorize", Proxy_Authorize ? 1 : 0);
    key.WriteText("UserName", UserName);
    key.WriteText("Password", ScramblePassword(Password));
  } catch (const std::bad_alloc&) {
    // As in LoadSettings: the store reports nothing, a write not made is lost.
  }
}

// The user's own copy counts; a machine key that cannot be written does not.
bool SettingsKeyExists() {
  try {
    return TSettingsKey(TRoot::CurrentUser, false, TAccess::Read).IsOpen() ||
           TSettingsKey(TRoot::LocalMachine, false, TAccess::Full).IsOpen();
  } catch (const std::bad_alloc&) {
    return false;  // as in LoadSettings
  }
}
