// The registry seam: the few key and value operations that the settings
// store and the installer need. win32: advapi32. host: a REGEDIT4 text file
// named by TARVO_REGISTRY holding HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
// Every operation returns 0 on success or a Windows error code
// (2 not found, 5 access denied, 13 invalid data, ...).
#ifndef TARVOPALM_VCL_REGISTRYAPI_H
#define TARVOPALM_VCL_REGISTRYAPI_H

#include <cstdint>
#include <string>
#include <vector>

namespace RegistryApi {

enum class TRoot { CurrentUser, LocalMachine };

enum TValueType : uint32_t {
  RegNone = 0,
  RegSz = 1,
  RegExpandSz = 2,
  RegBinary = 3,
  RegDword = 4,
  RegMultiSz = 7,
};

constexpr long ErrorSuccess = 0;
constexpr long ErrorFileNotFound = 2;
constexpr long ErrorAccessDenied = 5;
constexpr long ErrorInvalidHandle = 6;
constexpr long ErrorInvalidData = 13;
constexpr long ErrorInvalidParameter = 87;
constexpr long ErrorBadDb = 1009;          // the host registry file is malformed
constexpr long ErrorRegistryIo = 1016;     // the host registry file cannot be read or written
constexpr long ErrorKeyDeleted = 1018;     // the key behind an open handle was deleted

using THandle = void*;

// Full: read and write (KEY_ALL_ACCESS). Read: queries and listings only
// (KEY_READ); writes through such a handle fail with ErrorAccessDenied.
enum class TAccess { Full, Read };

// Opens root\path; the path's leading backslash is optional. With create,
// missing keys are made (non-volatile).
long OpenKey(TRoot root, const std::string& path, bool create, THandle* key, TAccess access = TAccess::Full);
long CloseKey(THandle key);

// The value's type and data; with data null, only whether it exists (and
// its size in *size when size is not null). type may be null.
long QueryValue(THandle key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                uint32_t* size = nullptr);
long SetValue(THandle key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size);

// The names of the key's direct subkeys, and of its values, as stored.
long EnumSubKeys(THandle key, std::vector<std::string>* names);
long EnumValues(THandle key, std::vector<std::string>* names);
// Deletes subKey of key with everything below it, deepest keys first.
// subKey must not be empty.
long DeleteKeyTree(THandle key, const std::string& subKey);

}  // namespace RegistryApi

#endif
