// hotsync: one HotSync of a handheld kept as Palm database files, run
// through the conduit the way the HotSync Manager runs it.
//
//   hotsync [--conduit DLL] [--fail OPERATION:N:CODE]... HANDHELD
//   hotsync [--conduit DLL] --info
//   hotsync [--conduit DLL] --configure
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hotsync/HotSyncProgram.h"
#include "platform/hotsync/SyncHostExports.h"

namespace {

// Exit statuses.
enum {
  ExitOk = 0,
  ExitRefreshFailed = 1,
  ExitSyncError = 2,
  ExitUsage = 64,
  ExitInvalidDatabase = 65,
  ExitNoHandheld = 66,
  ExitNoConduit = 69,   // the conduit library cannot be loaded
  ExitOverlap = 70,     // two Sync Manager calls were in progress at once
  ExitStoreFailed = 74,  // a written database could not be stored in its file
  ExitBusy = 75,         // another HotSync held the handheld
  ExitConfig = 78        // the registry file cannot be read or parsed
};

// How long a HotSync waits for another one to let go of the handheld;
// TARVO_HOTSYNC_LOCK_WAIT (milliseconds) sets it for tests.
constexpr int DefaultLockWaitMs = 5000;

// The log line that tells a reader of the HotSync log that the HotSync's
// writes are lost, whatever the conduit logged before.
const char* const NotStoredEntry = "ERROR HotSync: the writes of this HotSync were not stored";

const char* const Usage =
    "usage: hotsync [--conduit DLL] [--fail OPERATION:N:CODE]... HANDHELD\n"
    "       hotsync [--conduit DLL] --info\n"
    "       hotsync [--conduit DLL] --configure\n";

struct TOptions {
  std::string Conduit;
  std::vector<std::string> Faults;
  std::string Handheld;
  enum { Sync, Info, Configure } Mode = Sync;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "hotsync: %s\n%s", message.c_str(), Usage);
  return ExitUsage;
}

// 0 when the command line was understood, else the exit status.
int ParseArguments(int argc, char** argv, TOptions& options) {
  bool handheldGiven = false;
  bool modeGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool takesValue = argument == "--conduit" || argument == "--fail";
    if (takesValue && i + 1 >= argc) return UsageError(argument + " needs a value");
    if (argument == "--conduit") {
      if (!HotSyncProgram::ConduitIsLoadable()) return UsageError("--conduit: this build has the conduit linked in");
      options.Conduit = argv[++i];
    } else if (argument == "--fail") {
      options.Faults.push_back(argv[++i]);
    } else if (argument == "--info" || argument == "--configure") {
      if (modeGiven) return UsageError("--info and --configure exclude each other");
      modeGiven = true;
      options.Mode = argument == "--info" ? TOptions::Info : TOptions::Configure;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option " + argument);
    } else if (handheldGiven) {
      return UsageError("one HANDHELD only");
    } else {
      options.Handheld = argument;
      handheldGiven = true;
    }
  }
  if (options.Mode == TOptions::Sync && !handheldGiven) return UsageError("HANDHELD missing");
  if (options.Mode != TOptions::Sync && (handheldGiven || !options.Faults.empty()))
    return UsageError("--info and --configure take no HANDHELD and no --fail");
  return 0;
}

void TARVO_CDECL PrintProgress(const char* text) {
  std::fprintf(stderr, "%s\n", text ? text : "");
  std::fflush(stderr);
}

// One entry a line: an entry that ends in a line feed brings its own.
void TARVO_CDECL PrintLogEntry(const char* text) {
  const std::size_t length = std::strlen(text);
  std::fwrite(text, 1, length, stdout);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

int ShowInfo(const HotSyncProgram::TConduitEntryPoints& conduit) {
  // GetConduitInfo wants an argument block for the name; the conduit reads
  // nothing from it.
  uint8_t inArgs[64] = {};
  char name[100] = {};
  uint32_t size = sizeof name;
  int32_t result = conduit.GetConduitInfo(0, inArgs, name, &size);
  std::printf("GetConduitInfo(0): %d \"%.*s\"\n", result, (int)sizeof name, name);
  for (int32_t type : {1, 2}) {
    uint32_t value = 0;
    size = 4;
    result = conduit.GetConduitInfo(type, inArgs, &value, &size);
    std::printf("GetConduitInfo(%d): %d 0x%08X\n", type, result, value);
  }
  char conduitName[100] = {};
  result = conduit.GetConduitName(conduitName, sizeof conduitName);
  std::printf("GetConduitName: %d \"%.*s\"\n", result, (int)sizeof conduitName, conduitName);
  std::printf("GetConduitVersion: 0x%X\n", conduit.GetConduitVersion());
  return ExitOk;
}

int Configure(const HotSyncProgram::TConduitEntryPoints& conduit) {
  uint8_t properties[64] = {};
  uint32_t size = sizeof properties;
  std::printf("CfgConduit: %d\n", conduit.CfgConduit(0, properties, &size));
  return ExitOk;
}

// Takes the handheld for this HotSync: 0, or the exit status.
int HoldHandheld(const std::string& handheld, HotSyncProgram::THandheldLock& lock) {
  const char* wait = std::getenv("TARVO_HOTSYNC_LOCK_WAIT");
  const int waitMs = wait && *wait ? std::atoi(wait) : DefaultLockWaitMs;
  std::string error;
  switch (lock.Lock(handheld, waitMs > 0 ? waitMs : 0, error)) {
    case HotSyncProgram::THandheldLock::Locked: return 0;
    case HotSyncProgram::THandheldLock::Busy: std::fprintf(stderr, "hotsync: %s\n", error.c_str()); return ExitBusy;
    default: std::fprintf(stderr, "hotsync: %s\n", error.c_str()); return ExitNoHandheld;
  }
}

int RunHotSync(const HotSyncProgram::TConduitEntryPoints& conduit, const TOptions& options) {
  HotSyncProgram::THandheldLock lock;
  if (int status = HoldHandheld(options.Handheld, lock)) return status;
  char message[4096] = {};
  const int32_t loaded = SyncHostLoadHandheld(options.Handheld.c_str(), message, sizeof message);
  if (loaded != SyncHostLoaded) {
    std::fprintf(stderr, "hotsync: %s\n", message);
    return loaded == SyncHostNotReadable ? ExitNoHandheld : ExitInvalidDatabase;
  }
  SyncHostSetLogSink(&PrintLogEntry);

  // The conduit does not read the sync properties.
  uint8_t syncProperties[256] = {};
  const int32_t result = conduit.OpenConduit(&PrintProgress, syncProperties);
  SyncHostSetLogSink(nullptr);

  // Accepted writes are on the handheld whatever the conduit returned.
  const bool stored = SyncHostCommitWrites(message, sizeof message) == 0;
  if (!stored) {
    std::fprintf(stderr, "hotsync: %s\n", message);
    PrintLogEntry(NotStoredEntry);
  }
  if (SyncHostOverlapDetected(message, sizeof message)) {
    std::fprintf(stderr, "hotsync: HotSync failed: overlapping Sync Manager calls: %s\n", message);
    return ExitOverlap;
  }
  if (!stored) return ExitStoreFailed;
  if (result == 0) return ExitOk;
  if (result == -1) return ExitRefreshFailed;
  std::fprintf(stderr, "hotsync: OpenConduit returned %d (0x%X)\n", result, (unsigned)result);
  return ExitSyncError;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (int status = ParseArguments(argc, argv, options)) return status;

  SyncHostReset();
  for (const std::string& fault : options.Faults)
    if (SyncHostAddFault(fault.c_str()) != 0)
      return UsageError("--fail " + fault + ": want OPERATION:N:CODE with a Sync Manager operation, N from 1");

  HotSyncProgram::TConduitEntryPoints conduit;
  std::string error;
  if (!HotSyncProgram::LoadConduit(options.Conduit, conduit, error)) {
    std::fprintf(stderr, "hotsync: %s\n", error.c_str());
    return ExitNoConduit;
  }
  HotSyncProgram::UseBinaryStandardOutput();
  if (!HotSyncProgram::RegistryUsable()) {
    std::fprintf(stderr, "hotsync: the registry file cannot be used (see above); nothing was done\n");
    return ExitConfig;
  }

  switch (options.Mode) {
    case TOptions::Info: return ShowInfo(conduit);
    case TOptions::Configure: return Configure(conduit);
    default: return RunHotSync(conduit, options);
  }
}
