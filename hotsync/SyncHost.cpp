// The HotSync host's control of the Sync Manager's world.
#include "hotsync/SyncHost.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "hotsync/SyncWorld.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/Text.h"

namespace SyncHost {
namespace Detail {
namespace {

// Holds the one simulated handheld that a HotSync runs against, with the faults, delays and
// history around it. A host or test loads databases and arms faults; the Sync Manager functions
// then open a TCallScope, which settles whether a call goes ahead, and work on the same world
// under its mutex. Afterwards the query functions return copies of what happened, and CommitWrites
// puts changed databases back on disk. The three atomics stay outside the mutex, so that a call
// can be noticed while another one waits or holds the lock.
std::atomic<int> CallsInProgress{0};
std::atomic<const char*> OperationInProgress{nullptr};
std::atomic<bool> OverlapSeen{false};

}  // namespace

// The function-local static is built on first use, and the language makes that first use
// thread-safe. Callers lock Mutex themselves, and it is not recursive, so no function that locks
// it may be called while it is held.
TWorld& World() {
  static TWorld world;
  return world;
}

// Settles a forced result before the operation's body runs. Overlap comes first, then an injected
// fault. The world's lock is released again before the constructor ends, because RunOperation
// takes it next for the body.
TCallScope::TCallScope(const char* operation) {
  TWorld& world = World();
  // fetch_add returns the count before the addition: the first of two simultaneous calls gets 0
  // and proceeds, the second gets 1 and is the overlapping one.
  const bool overlapped = CallsInProgress.fetch_add(1) != 0;
  // This can still be null when the first call has raised the count but not yet stored its name,
  // hence the "another call" wording below.
  const char* other = overlapped ? OperationInProgress.load() : nullptr;
  if (!overlapped) OperationInProgress = operation;

  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(world.Mutex);
    if (overlapped) {
      m_result = SyncErrOverlap;
      OverlapSeen = true;
      // Only the first overlap is described; later ones leave the text as it is until Reset.
      if (world.Overlap.empty())
        world.Overlap = std::string(operation) + " began while " + (other ? other : "another call") +
                        " was in progress";
    }
    // An overlapping call uses up a number too, so the nth of a fault counts calls begun, not
    // calls that did their work.
    const int nth = ++world.CallCounts[operation];
    // The test of m_result lets an overlap outrank a fault, and the earliest added of several
    // matching faults win.
    for (const TFault& fault : world.Faults)
      if (!m_result && fault.Operation == operation && fault.Nth == nth) {
        m_result = fault.Code;
        m_injected = true;
      }
    const auto found = world.Delays.find(operation);
    if (found != world.Delays.end()) delay = found->second;
  }
  // The delay is there for another call to overlap this one: once one has,
  // it ends.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
  // The wait runs without the lock; otherwise the overlapping call would block on the mutex and
  // could not set OverlapSeen. That flag stays set until Reset, so after one overlap later delays
  // end at once.
  while (delay > 0 && !OverlapSeen && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TCallScope::~TCallScope() {
  // fetch_sub returns the count before the subtraction, so 1 means the last call is leaving. While
  // overlapping calls remain, the name is kept.
  if (CallsInProgress.fetch_sub(1) == 1) OperationInProgress = nullptr;
}

TDatabaseEntry MakeEntry(PalmDb::TPalmDatabase db, const std::string& path) {
  TDatabaseEntry entry;
  // IDs must be unique before the map is built, or two records would share one key and
  // SyncWriteRec could reach only one of them.
  PalmDb::GiveFreshUniqueIds(db);
  // The map holds positions, not pointers, so it stays valid when the records are moved into the
  // entry and the entry into the world.
  for (std::size_t i = 0; i < db.Records.size(); ++i) entry.RecordById[db.Records[i].UniqueId] = i;
  entry.Db = std::move(db);
  entry.Path = path;
  return entry;
}

void AddLogEntry(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(World().Mutex);
    World().Log.push_back(text);
    // The sink is copied under the lock and called after its release, so it may call LogEntries or
    // SetLogSink without deadlock. A sink replaced in between can still receive this one entry.
    sink = World().LogSink;
  }
  if (sink) sink(text);
}

}  // namespace Detail

namespace {

using Detail::TWorld;
using Detail::World;

// These must match the literals the Sync Manager functions pass to their call scope: a name not
// listed here is refused by AddFault.
const char* const Operations[] = {"SyncRegisterConduit",   "SyncUnRegisterConduit", "SyncOpenDB",
                                  "SyncCloseDB",           "SyncReadRecordByIndex", "SyncResetRecordIndex",
                                  "SyncWriteRec",          "SyncAddLogEntry",       "SyncYieldCycles",
                                  "LogAddEntry"};

bool HasPdbExtension(const std::filesystem::path& path) {
  return Text::EqualNoCase(path.extension().string(), ".pdb");
}

// Parses a whole string as a decimal or 0x-hex number in the 32-bit range.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // A bare "0x" is too short to count as hex, so it is checked as decimal and fails on the x.
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hex ? digits.substr(2) : digits;
  // Ten digits, even hex ones, stay far inside 64 bits, so strtoll cannot overflow and the range
  // check below decides. Leading zeros count towards the ten.
  if (body.empty() || body.size() > 10) return false;
  // Checking every character first shuts out what strtoll would tolerate: leading blanks, a second
  // sign, trailing text.
  for (char c : body)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  const int64_t magnitude = std::strtoll(body.c_str(), nullptr, hex ? 16 : 10);
  value = negative ? -magnitude : magnitude;
  // value is set even when it is out of range, so callers may use it only after a true result.
  return value >= low && value <= high;
}

}  // namespace

bool IsOperation(const std::string& name) {
  return std::find(std::begin(Operations), std::end(Operations), name) != std::end(Operations);
}

void Reset() {
  TWorld& world = World();
  std::lock_guard<std::mutex> lock(world.Mutex);
  world.Databases.clear();
  // Open handles refer to databases by position, so they must go together with the databases.
  world.Open.clear();
  world.Registered = false;
  world.Faults.clear();
  world.CallCounts.clear();
  world.Delays.clear();
  world.Log.clear();
  world.LogSink = nullptr;
  world.Calls.clear();
  world.Yields = 0;
  world.BadUnregisters = 0;
  world.Overlap.clear();
  // Without this, delays set for the next test would end at once. The count and name of calls in
  // progress are left alone, since a running call's scope still has to undo them.
  Detail::OverlapSeen = false;
}

void AddDatabase(const PalmDb::TPalmDatabase& db, const std::string& path) {
  Detail::TDatabaseEntry entry = Detail::MakeEntry(db, path);
  std::lock_guard<std::mutex> lock(World().Mutex);
  // Appending keeps the positions that open handles hold. Names are not compared here; lookups
  // return the first match.
  World().Databases.push_back(std::move(entry));
}

namespace {

TLoadError LoadFault(TLoadError::TKind kind, std::string message) {
  TLoadError error;
  error.Kind = kind;
  error.Message = std::move(message);
  return error;
}

}  // namespace

// Everything is read into a local list first, and the world is touched only at the end, so an
// error part-way leaves it as it was. Databases are added to those already there; Reset is what
// empties the handheld.
TResult<void, TLoadError> LoadHandheld(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::file_status status = fs::status(path, failure);
  // Both are tested because a missing path can come back as a status without an error code.
  if (failure || !fs::exists(status))
    return LoadFault(TLoadError::NotReadable,
                     path + ": cannot read the handheld: " +
                         (failure ? failure.message() : std::string("no such file or directory")));

  std::vector<std::string> files;
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(path, failure);
    if (failure) return LoadFault(TLoadError::NotReadable, path + ": cannot read the handheld: " + failure.message());
    // Whatever bears the name of a database must be one: a directory or a
    // FIFO named *.pdb is refused when it is read.
    for (const fs::directory_entry& entry : entries)
      if (HasPdbExtension(entry.path())) files.push_back(entry.path().string());
    // Directory order is unspecified; sorting fixes the order of the databases and which of two
    // clashing files the message blames.
    std::sort(files.begin(), files.end());
  } else {
    // A file named directly is read whatever its extension.
    files.push_back(path);
  }

  std::vector<Detail::TDatabaseEntry> loaded;
  for (const std::string& file : files) {
    auto read = PalmDb::ReadDatabaseFile(file);
    if (!read)
      return LoadFault(read.Error().NotReadable ? TLoadError::NotReadable : TLoadError::InvalidDatabase,
                       read.Message());
    PalmDb::TPalmDatabase db = std::move(read).Value();
    // Databases are opened by name and the first match wins, so a second one of the same name
    // could not be reached.
    for (const Detail::TDatabaseEntry& other : loaded)
      if (other.Db.Name() == db.Name())
        return LoadFault(TLoadError::InvalidDatabase,
                         file + ": holds database \"" + db.Name() + "\", which " + other.Path + " holds already");
    loaded.push_back(Detail::MakeEntry(std::move(db), file));
  }
  // A run that died while storing a database left its temporary beside it.
  for (const Detail::TDatabaseEntry& entry : loaded) AtomicFile::RemoveStaleTemporaries(entry.Path);

  std::lock_guard<std::mutex> lock(World().Mutex);
  for (Detail::TDatabaseEntry& entry : loaded) World().Databases.push_back(std::move(entry));
  return {};
}

std::optional<PalmDb::TPalmDatabase> Database(const std::string& name) {
  std::lock_guard<std::mutex> lock(World().Mutex);
  for (const Detail::TDatabaseEntry& entry : World().Databases)
    if (entry.Db.Name() == name) return entry.Db;
  return std::nullopt;
}

bool WasWritten(const std::string& name) {
  std::lock_guard<std::mutex> lock(World().Mutex);
  for (const Detail::TDatabaseEntry& entry : World().Databases)
    if (entry.Db.Name() == name) return entry.Written;
  return false;
}

// Copies the written entries under the lock and stores them without it, so slow disk work does not
// block Sync Manager calls. Writes accepted after the copy are not in this store. Written stays
// set, so a further call stores the same databases again.
TResult<void> CommitWrites() {
  std::vector<Detail::TDatabaseEntry> written;
  {
    std::lock_guard<std::mutex> lock(World().Mutex);
    for (const Detail::TDatabaseEntry& entry : World().Databases)
      if (entry.Written && !entry.Path.empty()) written.push_back(entry);
  }
  // A test knob: storing pauses halfway for this many milliseconds, holding
  // the handheld, so that a test can race or kill a run while it stores.
  const char* pause = std::getenv("TARVO_HOTSYNC_STORE_PAUSE");
  const int pauseMs = pause ? std::atoi(pause) : 0;
  const auto midway = [pauseMs] {
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  };
  std::string errors;
  for (const Detail::TDatabaseEntry& entry : written) {
    const TResult<void> stored = PalmDb::WriteDatabaseFile(entry.Path, entry.Db, midway);
    // A failure does not end the loop; messages are joined with line breaks between them and none
    // at the end.
    if (!stored) errors += (errors.empty() ? "" : "\n") + stored.Message();
  }
  if (!errors.empty()) return Failure(errors);
  return {};
}

// nth counts from the last Reset, including calls already made: after three SyncWriteRec calls,
// the next one is 4, and a fault for 2 no longer fires.
bool AddFault(const std::string& operation, int nth, int32_t code) {
  if (!IsOperation(operation) || nth < 1) return false;
  std::lock_guard<std::mutex> lock(World().Mutex);
  World().Faults.push_back({operation, nth, code});
  return true;
}

bool AddFault(const std::string& faultText) {
  const std::size_t first = faultText.find(':');
  // For "SyncOpenDB:2:0x4001" the colons are at 10 and 12, giving N "2" and CODE "0x4001". A third
  // colon would fall into CODE and be refused there.
  const std::size_t second = first == std::string::npos ? first : faultText.find(':', first + 1);
  if (second == std::string::npos) return false;
  int64_t nth = 0;
  int64_t code = 0;
  if (!ParseNumber(faultText.substr(first + 1, second - first - 1), 1, INT32_MAX, nth)) return false;
  // Codes above INT32_MAX are written as the unsigned hex of a negative code.
  if (!ParseNumber(faultText.substr(second + 1), INT32_MIN, UINT32_MAX, code)) return false;
  // Going through uint32_t makes both spellings of a negative code meet: "0xFFFFFFFF" and "-1"
  // both end as -1.
  return AddFault(faultText.substr(0, first), static_cast<int>(nth), static_cast<int32_t>(static_cast<uint32_t>(code)));
}

// Repeats the checks of AddFault with the same ranges, reporting the first wrong part; a change to
// one must be made in the other, or a refused text could get no explanation.
std::string FaultTextError(const std::string& faultText) {
  std::string operations;
  for (const char* name : Operations) operations += std::string(operations.empty() ? "" : ", ") + name;
  const std::size_t first = faultText.find(':');
  const std::size_t second = first == std::string::npos ? first : faultText.find(':', first + 1);
  if (second == std::string::npos) return "want OPERATION:N:CODE, with two colons";
  int64_t number = 0;
  const std::string operation = faultText.substr(0, first);
  if (!IsOperation(operation))
    return (operation.empty() ? std::string("no operation") : "unknown operation \"" + operation + "\"") +
           "; the operations are " + operations;
  const std::string nth = faultText.substr(first + 1, second - first - 1);
  if (!ParseNumber(nth, 1, INT32_MAX, number)) return "N \"" + nth + "\" is not a call number from 1";
  const std::string code = faultText.substr(second + 1);
  if (!ParseNumber(code, INT32_MIN, UINT32_MAX, number))
    return "CODE \"" + code + "\" is not a 32-bit number (decimal, may be negative, or 0x-hex)";
  return "";
}

std::string DescribeFailedCall(int32_t code) {
  std::lock_guard<std::mutex> lock(World().Mutex);
  const TWorld& world = World();
  auto failed = std::find_if(world.Calls.begin(), world.Calls.end(),
                             [code](const TSyncCall& call) { return call.Result == code; });
  if (failed == world.Calls.end()) return "";
  const TSyncCall& call = *failed;
  // Tested first because an injected code says nothing about the databases or arguments.
  if (call.Injected) return call.Operation + " returned it as --fail asked";
  if (call.Operation == "SyncOpenDB" && code == SyncErrNotFound) {
    std::string held;
    for (const Detail::TDatabaseEntry& entry : world.Databases)
      held += (held.empty() ? "\"" : ", \"") + entry.Db.Name() + "\"";
    // SyncOpenDB refuses a card other than 0 before it looks at the name, so the card is the cause
    // here even if the name is unknown too.
    if (call.CardNo != 0) return "no card " + std::to_string(call.CardNo) + " (only card 0)";
    return "no database named \"" + call.Name + "\"" +
           (held.empty() ? std::string(" (no database at all)") : " (only " + held + ")");
  }
  // The database behind the handle: the one the last successful open before
  // the call returned that handle for.
  std::string database;
  // SyncOpenDB hands out the lowest free handle, so numbers are reused: if handle 1 was opened for
  // A, closed, then opened for B, the last match gives B.
  for (auto open = world.Calls.begin(); open != failed; ++open)
    if (open->Operation == "SyncOpenDB" && open->Result == 0 && open->Db == call.Db) database = open->Name;
  std::size_t records = 0;
  for (const Detail::TDatabaseEntry& entry : world.Databases)
    if (entry.Db.Name() == database) records = entry.Db.Records.size();
  // Index 3 in a database of three records reads "has 3 records (0 to 2)". With no records the
  // range is dropped, since the unsigned records - 1 would wrap.
  if (call.Operation == "SyncReadRecordByIndex" && code == SyncErrBadIndex && !database.empty())
    return "the conduit read record " + std::to_string(call.RecIndex) + " of \"" + database + "\", which has " +
           std::to_string(records) + (records == 1 ? " record" : " records") +
           (records ? " (0 to " + std::to_string(records - 1) + ")" : std::string());
  if (call.Operation == "SyncReadRecordByIndex" && code == SyncErrBufferTooSmall && !database.empty())
    return "record " + std::to_string(call.RecIndex) + " of \"" + database +
           "\" is larger than the conduit's record buffer";
  if (call.Operation == "SyncWriteRec" && code == SyncErrNotFound && !database.empty())
    return "\"" + database + "\" has no record with unique ID " + std::to_string(call.RecId);
  return call.Operation + " returned it";
}

// The name is not checked: a delay for an unknown operation is stored but matches no call.
void SetCallDelay(const std::string& operation, int milliseconds) {
  std::lock_guard<std::mutex> lock(World().Mutex);
  if (milliseconds > 0)
    World().Delays[operation] = milliseconds;
  else
    World().Delays.erase(operation);
}

std::vector<std::string> LogEntries() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return World().Log;
}

void SetLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(World().Mutex);
  World().LogSink = std::move(sink);
}

std::vector<TSyncCall> Calls() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return World().Calls;
}

int YieldCount() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return World().Yields;
}

int BadUnregisterCount() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return World().BadUnregisters;
}

bool ConduitRegistered() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return World().Registered;
}

// Counts handles, not databases: one database opened twice counts as two.
int OpenDatabaseCount() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return static_cast<int>(World().Open.size());
}

bool OverlapDetected() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return !World().Overlap.empty();
}

std::string OverlapDescription() {
  std::lock_guard<std::mutex> lock(World().Mutex);
  return World().Overlap;
}

// Takes no lock, so a test can poll it while a call holds the world's mutex.
std::string CallInProgress() {
  const char* operation = Detail::OperationInProgress.load();
  return operation ? operation : "";
}

}  // namespace SyncHost
