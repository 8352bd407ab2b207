// The hotsync program loading the conduit DLL.
#ifndef _WIN32
#error "This is the Windows backend; other builds take host/."
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/hotsync/HotSyncProgram.h"

namespace HotSyncProgram {
namespace {

// Backs the hotsync program with a conduit DLL loaded at run time and a lock on a file in the
// handheld's directory. Loading picks the given path or the default name beside the executable,
// then resolves the entry points by export name and stops at the first one missing. The lock
// object keeps the file handle, and closing it in the destructor gives the lock up.
const char* const DefaultConduit = "TarvoPalmConduit.dll";

// The default conduit lies beside the program, wherever it is started from.
std::string BesideProgram(const char* fileName) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut short, and 0 means the call failed; both leave the
  // directory empty, so the bare file name is returned.
  std::string directory(path, length < MAX_PATH ? length : 0);
  const std::size_t slash = directory.find_last_of("\\/");
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  return directory + fileName;
}

// TFunction is deduced from the field being filled. GetProcAddress knows nothing of signatures, so
// the field's type must match what the DLL exports.
template <typename TFunction>
bool Find(HMODULE module, const char* name, TFunction& function, std::string& error) {
  function = reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!function) error = std::string("the conduit exports no ") + name;
  return function != nullptr;
}

}  // namespace

bool ConduitIsLoadable() { return true; }

bool LoadConduit(const std::string& path, TConduitEntryPoints& entry, std::string& error) {
  const std::string file = path.empty() ? BesideProgram(DefaultConduit) : path;
  // The process keeps the library until it ends, like the HotSync Manager
  // during a HotSync.
  HMODULE module = LoadLibraryA(file.c_str());
  if (!module) {
    error = file + ": cannot load the conduit: error " + std::to_string(GetLastError());
    return false;
  }
  const bool found = Find(module, "OpenConduit", entry.OpenConduit, error) &&
                     Find(module, "GetConduitInfo", entry.GetConduitInfo, error) &&
                     Find(module, "GetConduitName", entry.GetConduitName, error) &&
                     Find(module, "GetConduitVersion", entry.GetConduitVersion, error) &&
                     Find(module, "CfgConduit", entry.CfgConduit, error);
  if (!found) error = file + ": " + error;
  return found;
}

// Stops the C runtime from turning each "\n" into "\r\n". The flush comes first so that text
// already buffered goes out under the old mode.
void UseBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

// No check is made here, so the program's exit for an unusable registry file does not arise in
// this build.
bool RegistryUsable() { return true; }

}  // namespace HotSyncProgram
