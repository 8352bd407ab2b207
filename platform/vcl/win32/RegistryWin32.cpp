// The registry seam over advapi32. A handle is the HKEY itself.
#ifndef _WIN32
#error "The advapi32 registry backend is for win32 builds; host builds use the .reg file backend"
#endif

#include "platform/vcl/RegistryApi.h"

#include <windows.h>

namespace RegistryApi {
namespace {

// Serves registry calls through the ANSI functions of advapi32 and reports failures as returned
// Win32 codes. OpenKey turns a root and a path into a handle, which the query, write, enumeration
// and delete calls then take until CloseKey ends it. No state is kept between calls, so the caller
// owns each handle it opened.
HKEY RootKey(TRoot root) { return root == TRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

HKEY Key(THandle handle) { return static_cast<HKEY>(handle); }

// The result points into path's own buffer, so it holds only while that string lives unchanged.
// "\Software\X" gives "Software\X"; backslashes alone give an empty string.
const char* Relative(const std::string& path) {
  const char* p = path.c_str();
  while (*p == '\\') ++p;
  return p;
}

// Deletes every subkey of key, deepest first, then key's subKey itself.
long DeleteTreeBelow(HKEY parent, const char* subKey) {
  HKEY key;
  LONG rc = RegOpenKeyExA(parent, subKey, 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // The names are collected before anything is deleted: enumeration goes by index, and removing
  // subkey 0 on the way would shift the rest and skip one.
  std::vector<std::string> names;
  long listed = EnumSubKeys(key, &names);
  if (listed != ERROR_SUCCESS) {
    RegCloseKey(key);
    return listed;
  }
  for (const std::string& name : names) {
    // RegDeleteKeyA refuses a key that still has subkeys, so the children go first. The first
    // failure ends the walk; what was deleted before it stays deleted.
    long sub = DeleteTreeBelow(key, name.c_str());
    if (sub != ERROR_SUCCESS) {
      RegCloseKey(key);
      return sub;
    }
  }
  // Closed before the delete, since a deleted key lingers until its last handle is closed.
  RegCloseKey(key);
  return RegDeleteKeyA(parent, subKey);
}

}  // namespace

long OpenKey(TRoot root, const std::string& path, bool create, THandle* key, TAccess access) {
  if (!key) return ErrorInvalidParameter;
  *key = nullptr;
  HKEY opened = nullptr;
  const REGSAM rights = access == TAccess::Read ? KEY_READ : KEY_ALL_ACCESS;
  LONG rc;
  if (create) {
    DWORD disposition = 0;
    rc = RegCreateKeyExA(RootKey(root), Relative(path), 0, nullptr, REG_OPTION_NON_VOLATILE, rights,
                         nullptr, &opened, &disposition);
  } else {
    rc = RegOpenKeyExA(RootKey(root), Relative(path), 0, rights, &opened);
  }
  if (rc == ERROR_SUCCESS) *key = opened;
  return rc;
}

long CloseKey(THandle key) {
  if (!key) return ErrorInvalidHandle;
  return RegCloseKey(Key(key));
}

long QueryValue(THandle key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                uint32_t* size) {
  if (!key) return ErrorInvalidHandle;
  DWORD valueType = 0, valueSize = 0;
  // Without a buffer this call yields just the type and size, which is the whole answer when data
  // is null.
  LONG rc = RegQueryValueExA(Key(key), name.c_str(), nullptr, &valueType, nullptr, &valueSize);
  // The value may grow between the two calls; ask again until it fits.
  while (rc == ERROR_SUCCESS && data) {
    data->assign(valueSize, 0);
    DWORD got = valueSize;
    rc = RegQueryValueExA(Key(key), name.c_str(), nullptr, &valueType, valueSize ? data->data() : nullptr, &got);
    if (rc == ERROR_MORE_DATA) {
      // Each retry asks for more: after 10 bytes, a reported 24 gives 24, otherwise 10 * 2 + 16 =
      // 36.
      valueSize = got > valueSize ? got : valueSize * 2 + 16;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc == ERROR_SUCCESS) {
      data->resize(got);
      valueSize = got;
    }
    break;
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = valueType;
  if (size) *size = valueSize;
  return ErrorSuccess;
}

long SetValue(THandle key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (!key) return ErrorInvalidHandle;
  return RegSetValueExA(Key(key), name.c_str(), 0, type, data, size);
}

long EnumSubKeys(THandle key, std::vector<std::string>* names) {
  if (!key) return ErrorInvalidHandle;
  if (!names) return ErrorInvalidParameter;
  names->clear();
  for (DWORD index = 0;; ++index) {
    char name[256];  // key names are at most 255 characters
    // Set again each round, because the call overwrites it with the name's length, without the
    // terminator.
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(Key(key), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ErrorSuccess;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, length);
  }
}

long EnumValues(THandle key, std::vector<std::string>* names) {
  if (!key) return ErrorInvalidHandle;
  if (!names) return ErrorInvalidParameter;
  names->clear();
  for (DWORD index = 0;; ++index) {
    char name[16384];  // value names are at most 16,383 characters
    DWORD length = sizeof name;
    LONG rc = RegEnumValueA(Key(key), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ErrorSuccess;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, length);
  }
}

long DeleteKeyTree(THandle key, const std::string& subKey) {
  if (!key) return ErrorInvalidHandle;
  const char* relative = Relative(subKey);
  // An empty subkey would open the handle's own key, and the walk would then delete everything
  // below it.
  if (!*relative) return ErrorInvalidParameter;
  return DeleteTreeBelow(Key(key), relative);
}

}  // namespace RegistryApi
