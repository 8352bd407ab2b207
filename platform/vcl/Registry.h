// The registry class: one open key at a time under a root key, with the
// value operations the installer needs. Failed writes and reads of the
// wrong type raise ERegistryException; everything else reports by result.
#ifndef TARVOPALM_VCL_REGISTRY_H
#define TARVOPALM_VCL_REGISTRY_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/RegistryApi.h"

class ERegistryException : public std::runtime_error {
public:
  explicit ERegistryException(const std::string& message) : std::runtime_error(message) {}
};

class TRegistry : public TObject {
public:
  TRegistry() = default;
  ~TRegistry() override;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  RegistryApi::TRoot RootKey() const { return m_root; }
  // Closes the current key: paths are always resolved under one root.
  void SetRootKey(RegistryApi::TRoot root);

  // Opens key with full access and makes it the current key. A path with a
  // leading backslash starts at the root, one without at the current key
  // (or the root when none is open). With canCreate, missing keys are made.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  // The current key's path from the root, without a leading backslash.
  const std::string& CurrentPath() const { return m_path; }

  // The names of the current key's direct subkeys; empty when none is open
  // or they cannot be listed.
  std::vector<std::string> GetKeyNames() const;
  // The registry's error code of the latest OpenKey or GetKeyNames (0 when
  // it succeeded).
  long LastError() const { return m_lastError; }
  bool ValueExists(const std::string& name) const;
  // The text of a REG_SZ or REG_EXPAND_SZ value up to its terminating zero,
  // or "" when the value does not exist.
  std::string ReadString(const std::string& name) const;
  void WriteString(const std::string& name, const std::string& value);
  // A 32-bit number, stored as REG_DWORD.
  void WriteInteger(const std::string& name, int32_t value);

  // Deletes key (resolved like OpenKey's path) with everything below it.
  bool DeleteKey(const std::string& key);

private:
  std::string Resolve(const std::string& key) const;
  void Write(const std::string& name, uint32_t type, const std::vector<uint8_t>& data);

  RegistryApi::TRoot m_root = RegistryApi::TRoot::CurrentUser;
  RegistryApi::THandle m_key = nullptr;
  std::string m_path;
  mutable long m_lastError = 0;
};

#endif
