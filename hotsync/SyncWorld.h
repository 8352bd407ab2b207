// The Sync Manager's world, shared by the Sync Manager functions and the
// host's control of them. Internal to the HotSync host.
#ifndef TARVOPALM_SYNCWORLD_H
#define TARVOPALM_SYNCWORLD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hotsync/PalmDatabase.h"
#include "hotsync/SyncHost.h"

namespace SyncHost::Detail {

struct TDatabaseEntry {
  PalmDb::TPalmDatabase Db;
  std::string Path;  // empty for a database held only in memory
  bool Written = false;
  // Record index by unique ID. IDs are unique once the entry is made, and
  // a write never changes one, so this holds for the whole HotSync.
  std::unordered_map<uint32_t, std::size_t> RecordById;
};

// The entry for a database as the handheld holds it: every unique ID its
// own (PalmDb::GiveFreshUniqueIds), indexed.
TDatabaseEntry MakeEntry(PalmDb::TPalmDatabase db, const std::string& path);

struct TOpenDatabase {
  std::size_t Entry = 0;  // index into TWorld::Databases
  uint8_t OpenMode = 0;
};

struct TFault {
  std::string Operation;
  int Nth = 0;
  int32_t Code = 0;
};

struct TWorld {
  std::mutex Mutex;  // guards everything below
  std::vector<TDatabaseEntry> Databases;
  std::map<int, TOpenDatabase> Open;  // by database handle, 1 to 255
  bool Registered = false;
  std::vector<TFault> Faults;
  std::map<std::string, int> CallCounts;
  std::map<std::string, int> Delays;
  std::vector<std::string> Log;
  std::function<void(const std::string&)> LogSink;
  std::vector<TSyncCall> Calls;
  int Yields = 0;
  int BadUnregisters = 0;
  std::string Overlap;  // empty while no overlap was seen
};

TWorld& World();

// Brackets one Sync Manager call. Entering notes an overlap when another
// call is in progress, counts the call, picks up an injected fault and then
// waits out the operation's test delay, all before the call does its work.
class TCallScope {
public:
  explicit TCallScope(const char* operation);
  ~TCallScope();
  TCallScope(const TCallScope&) = delete;
  TCallScope& operator=(const TCallScope&) = delete;

  // The code this call must return instead of doing its work, if any.
  std::optional<int32_t> Result() const { return m_result; }
  // Whether that code is a fault injected by AddFault.
  bool Injected() const { return m_injected; }

private:
  std::optional<int32_t> m_result;
  bool m_injected = false;
};

// Appends a log entry and calls the sink outside the lock.
void AddLogEntry(const std::string& text);

}  // namespace SyncHost::Detail

#endif
