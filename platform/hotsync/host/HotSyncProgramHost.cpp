// The hotsync program with the conduit linked in.
#ifdef _WIN32
#error "This is the POSIX backend; the Windows build takes win32/."
#endif
#include "conduit/ConduitEntry.h"
#include "platform/hotsync/HotSyncProgram.h"
#include "platform/vcl/RegistryApi.h"

namespace HotSyncProgram {

bool ConduitIsLoadable() { return false; }

bool LoadConduit(const std::string& path, TConduitEntryPoints& entry, std::string& error) {
  if (!path.empty()) {
    error = "this build has the conduit linked in; it loads no other";
    return false;
  }
  entry.OpenConduit = &::OpenConduit;
  entry.GetConduitInfo = &::GetConduitInfo;
  entry.GetConduitName = &::GetConduitName;
  entry.GetConduitVersion = &::GetConduitVersion;
  entry.CfgConduit = &::CfgConduit;
  return true;
}

void UseBinaryStandardOutput() {}

bool RegistryUsable() {
  RegistryApi::THandle key = nullptr;
  const long rc = RegistryApi::OpenKey(RegistryApi::TRoot::LocalMachine, "", false, &key);
  if (key) RegistryApi::CloseKey(key);
  return rc != RegistryApi::ErrorBadDb && rc != RegistryApi::ErrorRegistryIo;
}

}  // namespace HotSyncProgram
