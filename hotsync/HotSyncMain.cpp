// hotsync: one HotSync of a handheld kept as Palm database files, run
// through the conduit the way the HotSync Manager runs it.
//
//   hotsync [--conduit DLL] [--fail OPERATION:N:CODE]... HANDHELD
//   hotsync [--conduit DLL] --info
//   hotsync [--conduit DLL] --configure
//   hotsync --currencies
//   hotsync --help
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conduit/Currencies.h"
#include "hotsync/HotSyncProgram.h"
#include "hotsync/SyncHostExports.h"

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

// The usage lines; --conduit only where the program loads the conduit from
// a file.
std::string UsageText() {
  const std::string conduit = HotSyncProgram::ConduitIsLoadable() ? "[--conduit DLL] " : "";
  return "usage: hotsync " + conduit + "[--fail OPERATION:N:CODE]... HANDHELD\n"
         "       hotsync " + conduit + "--info\n"
         "       hotsync " + conduit + "--configure\n"
         "       hotsync --currencies\n"
         "       hotsync --help\n";
}

std::string HelpText() {
  std::string text = UsageText() +
      "\n"
      "Runs one HotSync of HANDHELD (a directory of .pdb files, or one .pdb file)\n"
      "through the TarvoPalm conduit. HotSync log entries go to standard output,\n"
      "progress and the print dialog to standard error.\n"
      "\n"
      "  --fail OPERATION:N:CODE  the N-th call (from 1) of a Sync Manager operation\n"
      "                           returns CODE; may be repeated\n"
      "  --info                   print the conduit's information entry points\n"
      "  --configure              open the conduit's options dialog\n"
      "  --currencies             print the rate table's currency codes in table\n"
      "                           order, one a line\n";
  if (HotSyncProgram::ConduitIsLoadable())
    text += "  --conduit DLL            load that conduit instead of TarvoPalmConduit.dll\n"
            "                           beside the program\n";
  text += "  -h, --help               print this help\n"
          "\n"
          "Exit status: 0 OK, 1 the refresh failed, 2 a Sync Manager error, 64 usage,\n"
          "65 an invalid database, 66 HANDHELD unreadable, 69 no conduit, 70 overlapping\n"
          "Sync Manager calls, 74 a database could not be stored, 75 another HotSync\n"
          "held the handheld, 78 the registry file cannot be used.\n";
  return text;
}

// What a Sync Manager error code stands for.
const char* SyncErrorName(int32_t code) {
  switch (code) {
    case 0x4001: return "not found";
    case 0x4002: return "bad database handle";
    case 0x4003: return "record index past the last record";
    case 0x4004: return "record larger than the buffer";
    case 0x4005: return "database not open for writing";
    case 0x4006: return "bad argument";
    case 0x4007: return "no free database handle";
    case 0x4008: return "overlapping Sync Manager call";
    case 0x4009: return "conduit not registered";
    case 0x400A: return "record over 65505 bytes";
    case 0x400B: return "the HotSync host failed";
    default: return nullptr;
  }
}

// The line for an OpenConduit result other than 0 and -1: the code, its
// name and, when a Sync Manager call returned it, what that call ran into.
std::string ExplainResult(int32_t result, const std::string& handheld) {
  char code[48];
  std::snprintf(code, sizeof code, "%d (0x%X)", result, (unsigned)result);
  std::string text = std::string("OpenConduit returned ") + code;
  if (const char* name = SyncErrorName(result)) text += std::string(", Sync Manager error \"") + name + "\"";
  if (result == -2) text += ": the conduit stopped on a failure of the platform under it (a form, the printer)";
  char detail[1024] = {};
  if (SyncHostDescribeFailure(result, detail, sizeof detail)) text += "; on handheld " + handheld + ": " + detail;
  return text;
}

struct TOptions {
  std::string Conduit;
  std::vector<std::string> Faults;
  std::string Handheld;
  enum { Sync, Info, Configure } Mode = Sync;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "hotsync: %s\n%s", message.c_str(), UsageText().c_str());
  return ExitUsage;
}

// 0 when the command line was understood, -1 when the help or the
// currency list was printed,
// else the exit status.
int ParseArguments(int argc, char** argv, TOptions& options) {
  bool handheldGiven = false;
  bool modeGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(HelpText().c_str(), stdout);
      return -1;
    }
    if (argument == "--currencies") {
      if (argc != 2) return UsageError("--currencies takes nothing else");
      for (const char* code : CurrencyCodes) std::printf("%s\n", code);
      return -1;
    }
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
  const auto locked = lock.Lock(handheld, waitMs > 0 ? waitMs : 0);
  if (locked) return 0;
  std::fprintf(stderr, "hotsync: %s\n", locked.Message().c_str());
  return locked.Error().Kind == HotSyncProgram::THandheldLock::TLockError::Busy ? ExitBusy : ExitNoHandheld;
}

// A dialog script that stopped at a step it could not run fails the run,
// after the dialog closed as a user's would.
int DialogOutcome(int status) {
  if (!HotSyncProgram::DialogScriptFailed()) return status;
  std::fprintf(stderr, "hotsync: TARVO_DIALOG stopped at a step that cannot run (see above)\n");
  return ExitUsage;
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
  std::fprintf(stderr, "hotsync: %s\n", ExplainResult(result, options.Handheld).c_str());
  return ExitSyncError;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (int status = ParseArguments(argc, argv, options)) return status < 0 ? ExitOk : status;

  SyncHostReset();
  for (const std::string& fault : options.Faults)
    if (SyncHostAddFault(fault.c_str()) != 0) {
      char reason[1024] = {};
      SyncHostFaultError(fault.c_str(), reason, sizeof reason);
      return UsageError("--fail " + fault + ": " + reason);
    }

  HotSyncProgram::TConduitEntryPoints conduit;
  if (const TResult<void> loaded = HotSyncProgram::LoadConduit(options.Conduit, conduit); !loaded) {
    std::fprintf(stderr, "hotsync: %s\n", loaded.Message().c_str());
    return ExitNoConduit;
  }
  HotSyncProgram::UseBinaryStandardOutput();
  HotSyncProgram::PrepareDialogUser();
  if (!HotSyncProgram::RegistryUsable()) {
    std::fprintf(stderr, "hotsync: the registry file cannot be used (see above); nothing was done\n");
    return ExitConfig;
  }

  switch (options.Mode) {
    case TOptions::Info: return DialogOutcome(ShowInfo(conduit));
    case TOptions::Configure: return DialogOutcome(Configure(conduit));
    default: return RunHotSync(conduit, options);
  }
}
