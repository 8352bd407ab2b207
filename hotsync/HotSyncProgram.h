// What the hotsync program needs of its platform: the conduit's entry points
// and standard output that passes log texts through unchanged.
#ifndef TARVOPALM_HOTSYNCPROGRAM_H
#define TARVOPALM_HOTSYNCPROGRAM_H

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/Result.h"

#include "conduit/SyncDecl.h"

namespace HotSyncProgram {

struct TConduitEntryPoints {
  int32_t(TARVO_CDECL* OpenConduit)(TProgressFn progress, void* syncProperties) = nullptr;
  int32_t(TARVO_CDECL* GetConduitInfo)(int32_t infoType, void* inArgs, void* out, uint32_t* outSize) = nullptr;
  int32_t(TARVO_CDECL* GetConduitName)(char* buffer, uint16_t size) = nullptr;
  uint32_t(TARVO_CDECL* GetConduitVersion)(void) = nullptr;
  int32_t(TARVO_CDECL* CfgConduit)(int32_t cfgType, void* cfgProperties, uint32_t* cfgPropertiesSize) = nullptr;
};

// Whether the program loads the conduit from a file it is given.
bool ConduitIsLoadable();

// The conduit's entry points: from the library at path (empty: the default
// one beside the program) where the conduit is a loadable library, else
// the conduit linked into the program.
TResult<void> LoadConduit(const std::string& path, TConduitEntryPoints& entry);

// Prepares the dialog's scripted user where the program has one (host
// builds: TARVO_DIALOG), so that its echo says what a click stored where
// the dialog's controls do not show it.
void PrepareDialogUser();

// Whether the dialog's scripted user met a step it could not run.
bool DialogScriptFailed();

// Standard output writes exactly the bytes it is given (no line-end
// translation).
void UseBinaryStandardOutput();

// Whether the registry the conduit keeps its settings in can be used: a
// registry file that cannot be read or parsed cannot (what is wrong with it
// has been said on standard error). Always true for the system registry.
bool RegistryUsable();

// Holds a handheld for one HotSync, so that two HotSyncs never work on one
// handheld at once: an advisory lock that the system drops when the
// process ends, however it ends. The lock is on the handheld's directory
// (HANDHELD itself, or the directory of a HANDHELD file); on POSIX systems
// it is taken on the directory itself, on Windows on the file
// ".hotsync-lock" in it.
class THandheldLock {
public:
  THandheldLock() = default;
  ~THandheldLock();
  THandheldLock(const THandheldLock&) = delete;
  THandheldLock& operator=(const THandheldLock&) = delete;

  // The message names the handheld.
  struct TLockError : TError {
    enum TKind { Busy, Failed } Kind = Failed;

    static TLockError Of(TKind kind, std::string message) {
      TLockError error;
      error.Kind = kind;
      error.Message = std::move(message);
      return error;
    }
    // Another HotSync held the handheld for the whole wait.
    static TLockError BusyFor(const std::string& handheld, int waitMilliseconds) {
      return Of(Busy, handheld + ": the handheld is busy: another HotSync holds it (waited " +
                          std::to_string(waitMilliseconds) + " ms); nothing was done");
    }
  };
  // Waits up to waitMilliseconds for another HotSync to let go.
  TResult<void, TLockError> Lock(const std::string& handheld, int waitMilliseconds);

private:
  intptr_t m_handle = -1;
};

}  // namespace HotSyncProgram

#endif
