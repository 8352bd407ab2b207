// The host registry's file as text and as data: the keys and values of a
// REGEDIT4 file, read from its text and written back to it. Pure: no file
// is touched here (RegistryHost.cpp reads and writes the file).
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Quenlis\TarvoPalm]
//   "Proxy"="proxy.example"
//   "Port"=dword:00001f90
//   "Blob"=hex:01,02,03
//   "Path"=hex(2):25,41,25,00
//
// Key and value names compare without regard to case, and keep the spelling
// with which they were first written. REG_SZ data that ends in its one zero
// byte is written as a quoted text (\\ and \" escaped), a 4-byte REG_DWORD
// as dword:, REG_BINARY as hex:, every other type as hex(N): with N in hex;
// a hex list may go on over several lines, each but the last ending in a
// backslash. Comment lines (";...") are not kept, but for the test knob
// ";access=denied" after a key line, which marks that key as one that
// exists but cannot be opened with full access.
#ifndef TARVOPALM_VCL_HOST_REGEDIT4_H
#define TARVOPALM_VCL_HOST_REGEDIT4_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/Result.h"
#include "platform/vcl/RegistryApi.h"

namespace Regedit4 {

struct TValue {
  std::string Name;
  uint32_t Type = RegistryApi::RegNone;
  std::vector<uint8_t> Data;
};

struct TKey {
  std::string Name;
  bool Denied = false;  // the ";access=denied" knob
  std::vector<TValue> Values;
  std::vector<std::unique_ptr<TKey>> SubKeys;
  // Positions in Values and SubKeys by folded name (FoldedName).
  std::unordered_map<std::string, std::size_t> ValueIndex;
  std::unordered_map<std::string, std::size_t> SubKeyIndex;
};

// The two roots a file holds.
struct TRegistryFile {
  TKey CurrentUser;
  TKey LocalMachine;
  TKey& Root(RegistryApi::TRoot root) {
    return root == RegistryApi::TRoot::LocalMachine ? LocalMachine : CurrentUser;
  }
};

// A name as the registry compares it: ASCII letters in upper case.
std::string FoldedName(std::string_view name);
// Names in the registry's order: letters folded to upper case, then byte
// by byte.
bool LessName(const std::string& a, const std::string& b);
// The key names of a path, backslashes between them; empty names (a
// leading, doubled or trailing backslash) are dropped.
std::vector<std::string> SplitPath(std::string_view path);

// Lookups by name, without regard to case; null when there is none.
TKey* FindSubKey(TKey& key, std::string_view name);
TValue* FindValue(TKey& key, std::string_view name);
// Adds what the caller found missing.
TKey& AddSubKey(TKey& key, std::string_view name);
TValue& AddValue(TKey& key, TValue value);
// Removes the subkey (there must be one of that name) with all below it.
void RemoveSubKey(TKey& key, std::string_view name);
// Whether the key or a key below it carries the ";access=denied" knob.
bool HoldsDeniedKey(const TKey& key);

// Why a text is not a registry file: Message says what is wrong with the
// text's line Line (from 1).
struct TParseError : TError {
  std::size_t Line = 0;
};

// Reads a whole file's text (an empty text is an empty registry). A UTF-8
// byte order mark before the header and CR LF line ends are taken.
TResult<TRegistryFile, TParseError> Parse(std::string_view text);
// The file's text: the header, then every key below the roots in the order
// the keys were added, each with its knob and its values; a root itself
// only when it holds values or the knob.
std::string Format(const TRegistryFile& file);

}  // namespace Regedit4

#endif
