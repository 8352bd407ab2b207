// The HotSync host's control of its Sync Manager: the handheld's databases
// the Sync Manager works on, faults to inject, and what a HotSync did (the
// calls made, the HotSync log, the writes accepted). The hotsync program and
// tests drive a HotSync through it; the conduit sees only conduit/SyncDecl.h.
//
// The handheld model: a write that the Sync Manager accepted is on the
// handheld at once, whatever fails after it. CommitWrites then stores each
// database that took at least one write back into its file, atomically;
// untouched files are left alone.
//
// Every function here may be called from any thread; the Sync Manager
// functions themselves watch for two calls in progress at once.
#ifndef TARVOPALM_SYNCHOST_H
#define TARVOPALM_SYNCHOST_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hotsync/PalmDatabase.h"

namespace SyncHost {

// Error codes of the Sync Manager. 0 is success.
enum : int32_t {
  SyncErrNotFound = 0x4001,        // no database of that name on that card; no record with that ID
  SyncErrBadHandle = 0x4002,       // database handle not open
  SyncErrBadIndex = 0x4003,        // record index past the last record
  SyncErrBufferTooSmall = 0x4004,  // record larger than BufferSize; nothing copied
  SyncErrReadOnly = 0x4005,        // write to a database not opened for writing
  SyncErrBadArgument = 0x4006,     // null pointer, RecSize above BufferSize, category above 15
  SyncErrTooManyOpen = 0x4007,     // no database handle free
  SyncErrOverlap = 0x4008,         // called while another Sync Manager call was in progress
  SyncErrNotRegistered = 0x4009,   // unregister with an unknown handle or twice
  SyncErrRecordTooLarge = 0x400A,  // a record above the handheld's 65505-byte limit
  SyncErrHostFailure = 0x400B,     // the host itself failed (out of memory)
};

// The conduit handle SyncRegisterConduit hands out.
constexpr uint32_t ConduitHandle = 0x5A17;

// Names of the operations, as AddFault, SetCallDelay and TSyncCall use them:
// SyncRegisterConduit, SyncUnRegisterConduit, SyncOpenDB, SyncCloseDB,
// SyncReadRecordByIndex, SyncResetRecordIndex, SyncWriteRec,
// SyncAddLogEntry, SyncYieldCycles, LogAddEntry.
bool IsOperation(const std::string& name);

// One Sync Manager or HotSync log call, with the arguments that matter;
// -1 (or empty) where the operation has no such argument.
struct TSyncCall {
  std::string Operation;
  int Db = -1;          // database handle passed, or returned by SyncOpenDB
  int RecIndex = -1;    // SyncReadRecordByIndex
  int64_t RecId = -1;   // SyncWriteRec; SyncReadRecordByIndex when it succeeded
  int OpenMode = -1;    // SyncOpenDB
  int CardNo = -1;      // SyncOpenDB
  std::string Name;     // SyncOpenDB: the database name; log calls: the text
  int32_t Result = 0;
  bool Injected = false;  // the result is a fault that AddFault injected
};

// Why a handheld could not be loaded; the message names the file and what
// is wrong.
struct TLoadError : TError {
  enum TKind { NotReadable, InvalidDatabase } Kind = NotReadable;
};

// --- The world the Sync Manager works on ---

// Forgets every database, fault, delay, log entry, recorded call and count,
// the overlap flag and the log sink; closes every handle and unregisters.
void Reset();

// Adds a database held in memory, found by the name in its header. With a
// path, CommitWrites stores it there. Records whose unique ID is 0 or
// repeats an earlier one's get fresh IDs, as on the handheld
// (PalmDb::GiveFreshUniqueIds).
void AddDatabase(const PalmDb::TPalmDatabase& db, const std::string& path = std::string());

// Loads a handheld: a directory of .pdb files (other files are ignored) or
// one .pdb file; whatever is named *.pdb must be a regular database file.
// IDs as AddDatabase. On any fault nothing is added. Temporaries that a
// dead run left beside the files are removed.
TResult<void, TLoadError> LoadHandheld(const std::string& path);

// The database's current state, every accepted write applied.
std::optional<PalmDb::TPalmDatabase> Database(const std::string& name);
// Whether the Sync Manager accepted at least one write to it.
bool WasWritten(const std::string& name);

// Stores every written database that has a path into its file. On a
// failure the message holds one line per file not stored; the others are
// still stored.
TResult<void> CommitWrites();

// --- Faults and test hooks ---

// The nth call (from 1) of operation returns code and does nothing else.
// False when operation is unknown or nth is below 1.
bool AddFault(const std::string& operation, int nth, int32_t code);
// The form OPERATION:N:CODE, CODE decimal (may be negative) or 0x-hex.
bool AddFault(const std::string& faultText);

// Why faultText is not OPERATION:N:CODE, naming the wrong part and, for an
// unknown operation, listing the operations; "" when it is one.
std::string FaultTextError(const std::string& faultText);

// What the first call that returned code ran into, for a person: for
// example that the handheld has no database of the name opened, or that a
// record index lies past the database's last record. "" when no call
// returned code.
std::string DescribeFailedCall(int32_t code);

// Each call of operation waits this long while in progress, so that a test
// can make another thread's call overlap it; the wait ends early once one
// has. 0 removes the delay.
void SetCallDelay(const std::string& operation, int milliseconds);
// The operation of the call in progress, "" when none is.
std::string CallInProgress();

// --- What the HotSync did ---

// SyncAddLogEntry and LogAddEntry texts, in order, as one log.
std::vector<std::string> LogEntries();
// Called with each entry as it is added, on the thread that added it.
void SetLogSink(std::function<void(const std::string&)> sink);

// Every call but SyncYieldCycles, in order.
std::vector<TSyncCall> Calls();
int YieldCount();
// SyncUnRegisterConduit calls with an unknown handle or after the conduit
// was unregistered already.
int BadUnregisterCount();
bool ConduitRegistered();
int OpenDatabaseCount();

// Whether a call began while another was in progress, and which.
bool OverlapDetected();
std::string OverlapDescription();

}  // namespace SyncHost

#endif
