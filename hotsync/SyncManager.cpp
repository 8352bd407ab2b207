// The Sync Manager over the handheld's databases, as the conduit calls it.
// Each call is recorded with its result; a call that overlaps another, or
// that a test made fail, returns its code and does nothing else. Each runs
// under EntryGuard: nothing raised reaches the conduit.
#include <cstring>

#include "conduit/SyncDecl.h"
#include "hotsync/SyncHostExports.h"
#include "hotsync/SyncWorld.h"
#include "platform/base/EntryGuard.h"

namespace {

using namespace SyncHost;
using SyncHost::Detail::TCallScope;
using SyncHost::Detail::TWorld;
using SyncHost::Detail::World;

// The largest record the handheld stores.
constexpr uint32_t MaxRecordSize = 65505;

// The failure result of every Sync Manager function: the host's own failure
// (memory, most likely) is an error code like any other.
int32_t HostFailure(const char*) noexcept { return SyncErrHostFailure; }

// Runs one Sync Manager operation: brackets it, and records the call with
// its result. body fills in the call's arguments and returns the result;
// it runs under the world's lock.
template <typename TBody>
int32_t RunOperation(const char* operation, TBody body) noexcept {
  return EntryGuard::Run(
      [&] {
        TCallScope scope(operation);
        TWorld& world = World();
        std::lock_guard<std::mutex> lock(world.Mutex);
        TSyncCall call;
        call.Operation = operation;
        call.Result = scope.Result() ? *scope.Result() : body(world, call, false);
        call.Injected = scope.Injected();
        if (scope.Result()) body(world, call, true);
        world.Calls.push_back(call);
        return call.Result;
      },
      HostFailure);
}

// Both log functions: the call recorded, then the entry added to the one log.
int32_t AddToLog(const char* operation, const char* text) noexcept {
  const int32_t result = RunOperation(operation, [&](TWorld&, TSyncCall& call, bool argumentsOnly) -> int32_t {
    call.Name = text ? text : "";
    if (argumentsOnly) return 0;
    return text ? 0 : SyncErrBadArgument;
  });
  if (result != 0) return result;
  return EntryGuard::Run(
      [&]() -> int32_t {
        Detail::AddLogEntry(text);
        return 0;
      },
      HostFailure);
}

// The open database behind a handle, or null.
Detail::TDatabaseEntry* OpenEntry(TWorld& world, TDbHandle db, uint8_t* openMode = nullptr) {
  const auto found = world.Open.find(db);
  if (found == world.Open.end()) return nullptr;
  if (openMode) *openMode = found->second.OpenMode;
  return &world.Databases[found->second.Entry];
}

}  // namespace

extern "C" {

int32_t TARVO_CDECL SyncRegisterConduit(TConduitHandle* conduit) {
  return RunOperation("SyncRegisterConduit", [&](TWorld& world, TSyncCall&, bool argumentsOnly) -> int32_t {
    if (argumentsOnly) return 0;
    if (!conduit) return SyncErrBadArgument;
    world.Registered = true;
    *conduit = ConduitHandle;
    return 0;
  });
}

int32_t TARVO_CDECL SyncUnRegisterConduit(TConduitHandle conduit) {
  return RunOperation("SyncUnRegisterConduit", [&](TWorld& world, TSyncCall&, bool argumentsOnly) -> int32_t {
    if (argumentsOnly) return 0;
    if (!world.Registered || conduit != ConduitHandle) {
      ++world.BadUnregisters;
      return SyncErrNotRegistered;
    }
    world.Registered = false;
    return 0;
  });
}

int32_t TARVO_CDECL SyncOpenDB(const char* name, int32_t cardNo, TDbHandle* db, uint8_t openMode) {
  return RunOperation("SyncOpenDB", [&](TWorld& world, TSyncCall& call, bool argumentsOnly) -> int32_t {
    call.Name = name ? name : "";
    call.CardNo = cardNo;
    call.OpenMode = openMode;
    if (argumentsOnly) return 0;
    if (!name || !db) return SyncErrBadArgument;
    if (!world.Registered) return SyncErrNotRegistered;
    if (cardNo != 0) return SyncErrNotFound;
    std::size_t entry = 0;
    while (entry < world.Databases.size() && world.Databases[entry].Db.Name() != name) ++entry;
    if (entry == world.Databases.size()) return SyncErrNotFound;
    int handle = 1;
    while (handle <= 255 && world.Open.count(handle)) ++handle;
    if (handle > 255) return SyncErrTooManyOpen;
    world.Open[handle] = {entry, openMode};
    *db = static_cast<TDbHandle>(handle);
    call.Db = handle;
    return 0;
  });
}

int32_t TARVO_CDECL SyncCloseDB(TDbHandle db) {
  return RunOperation("SyncCloseDB", [&](TWorld& world, TSyncCall& call, bool argumentsOnly) -> int32_t {
    call.Db = db;
    if (argumentsOnly) return 0;
    return world.Open.erase(db) ? 0 : SyncErrBadHandle;
  });
}

int32_t TARVO_CDECL SyncReadRecordByIndex(TRawRecordInfo* rec) {
  return RunOperation("SyncReadRecordByIndex", [&](TWorld& world, TSyncCall& call, bool argumentsOnly) -> int32_t {
    if (!rec) return argumentsOnly ? 0 : SyncErrBadArgument;
    call.Db = rec->FileHandle;
    call.RecIndex = rec->RecIndex;
    if (argumentsOnly) return 0;
    const Detail::TDatabaseEntry* entry = OpenEntry(world, rec->FileHandle);
    if (!entry) return SyncErrBadHandle;
    if (rec->RecIndex >= entry->Db.Records.size()) return SyncErrBadIndex;
    const PalmDb::TPalmRecord& record = entry->Db.Records[rec->RecIndex];
    if (record.Data.size() > rec->BufferSize) return SyncErrBufferTooSmall;
    if (!record.Data.empty() && !rec->Buffer) return SyncErrBadArgument;
    if (!record.Data.empty()) std::memcpy(rec->Buffer, record.Data.data(), record.Data.size());
    rec->RecId = record.UniqueId;
    rec->Attribs = record.Flags();
    rec->CatId = record.Category();
    rec->RecSize = static_cast<uint32_t>(record.Data.size());
    call.RecId = record.UniqueId;
    return 0;
  });
}

int32_t TARVO_CDECL SyncResetRecordIndex(TDbHandle db) {
  return RunOperation("SyncResetRecordIndex", [&](TWorld& world, TSyncCall& call, bool argumentsOnly) -> int32_t {
    call.Db = db;
    if (argumentsOnly) return 0;
    return OpenEntry(world, db) ? 0 : SyncErrBadHandle;
  });
}

int32_t TARVO_CDECL SyncWriteRec(TRawRecordInfo* rec) {
  return RunOperation("SyncWriteRec", [&](TWorld& world, TSyncCall& call, bool argumentsOnly) -> int32_t {
    if (!rec) return argumentsOnly ? 0 : SyncErrBadArgument;
    call.Db = rec->FileHandle;
    call.RecIndex = rec->RecIndex;
    call.RecId = rec->RecId;
    if (argumentsOnly) return 0;
    uint8_t openMode = 0;
    Detail::TDatabaseEntry* entry = OpenEntry(world, rec->FileHandle, &openMode);
    if (!entry) return SyncErrBadHandle;
    if (!(openMode & eDbOpenWrite)) return SyncErrReadOnly;
    if (rec->RecSize > rec->BufferSize || (rec->RecSize && !rec->Buffer)) return SyncErrBadArgument;
    if (rec->CatId < 0 || rec->CatId > 15) return SyncErrBadArgument;
    if (rec->RecSize > MaxRecordSize) return SyncErrRecordTooLarge;
    const auto found = entry->RecordById.find(rec->RecId);
    if (found == entry->RecordById.end()) return SyncErrNotFound;
    PalmDb::TPalmRecord& record = entry->Db.Records[found->second];
    record.Data.assign(rec->Buffer, rec->Buffer + rec->RecSize);
    record.Attributes = static_cast<uint8_t>((rec->Attribs & 0xF0) | rec->CatId);
    entry->Written = true;
    return 0;
  });
}

int32_t TARVO_CDECL SyncAddLogEntry(const char* text) { return AddToLog("SyncAddLogEntry", text); }

int32_t TARVO_CDECL SyncYieldCycles(uint16_t) {
  // Counted, not recorded: the keep-alive thread makes thousands of these.
  return EntryGuard::Run(
      [] {
        TCallScope scope("SyncYieldCycles");
        std::lock_guard<std::mutex> lock(World().Mutex);
        ++World().Yields;
        return scope.Result() ? *scope.Result() : 0;
      },
      HostFailure);
}

int32_t TARVO_CDECL SyncHostLogAddEntry(const char* text, int32_t, int32_t) { return AddToLog("LogAddEntry", text); }

}  // extern "C"
