// Palm database files (.pdb): the record database format the handheld's
// databases are kept in on the desktop, read and written byte for byte.
//
// File layout, every number most significant byte first:
//   header, 78 bytes: name (32, zero-padded), attributes (2), version (2),
//     creation, modification and backup dates (4 each), modification
//     number (4), app-info offset (4), sort-info offset (4), type (4),
//     creator (4), unique ID seed (4), next record list ID (4),
//     record count (2);
//   record list, 8 bytes per record: data offset (4), attributes (1, the
//     category in the low 4 bits), unique ID (3);
//   a 2-byte gap, then the app-info block, the sort-info block and the
//     record data, each running up to the next offset or the end of file.
// Offsets count from the start of the file; 0 means no app-info or
// sort-info block. A reader trusts the offsets, not the gap.
#ifndef TARVOPALM_PALMDATABASE_H
#define TARVOPALM_PALMDATABASE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace PalmDb {

constexpr std::size_t HeaderSize = 78;
constexpr std::size_t RecordEntrySize = 8;
constexpr std::size_t GapSize = 2;
constexpr std::size_t NameSize = 32;
// Header attribute bit of a resource database, whose list entries differ.
constexpr uint16_t ResourceDatabaseBit = 0x0001;
constexpr uint32_t MaxUniqueId = 0xFFFFFF;
// No handheld database comes near this size (a handheld's whole memory
// was smaller); a larger file is refused before it is read.
constexpr uint64_t MaxDatabaseFileSize = 64ull << 20;

struct TPalmRecord {
  uint8_t Attributes = 0;  // flags in the high 4 bits, category in the low 4
  uint32_t UniqueId = 0;   // 24 bits
  std::vector<uint8_t> Data;

  uint8_t Category() const noexcept { return Attributes & 0x0F; }
  uint8_t Flags() const noexcept { return Attributes & 0xF0; }
};

struct TPalmDatabase {
  // The name field as stored: the name, a zero, and whatever padding.
  std::array<uint8_t, NameSize> NameField{};
  uint16_t Attributes = 0;
  uint16_t Version = 0;
  uint32_t CreationDate = 0;
  uint32_t ModificationDate = 0;
  uint32_t BackupDate = 0;
  uint32_t ModificationNumber = 0;
  uint32_t Type = 0;
  uint32_t Creator = 0;
  uint32_t UniqueIdSeed = 0;
  uint32_t NextRecordListId = 0;
  std::vector<uint8_t> AppInfo;
  std::vector<uint8_t> SortInfo;
  std::vector<TPalmRecord> Records;

  // The name up to its first zero (at most 31 characters are kept).
  std::string Name() const;
  void SetName(const std::string& name);
};

// A handheld holds each unique ID once, and never 0. Gives every record
// whose ID is 0 or repeats an earlier record's a fresh one, as the handheld
// does when a database is installed: counting on from the unique ID seed,
// skipping IDs in use; the seed then follows the last ID given. Returns the
// indexes of the records changed.
std::vector<std::size_t> GiveFreshUniqueIds(TPalmDatabase& db);

// Four characters as a type or creator code: "DATA", "KXvn".
uint32_t FourCharCode(const char* text) noexcept;

// Parses a whole file's bytes. A fault's message is "<fileName>: <what is
// wrong>". More than MaxDatabaseFileSize bytes are a fault.
TResult<TPalmDatabase> ParseDatabase(const uint8_t* bytes, std::size_t size, const std::string& fileName);

// The file image: header, record list, a zero gap, app-info, sort-info and
// records, contiguous. An error when the database cannot be stored, e.g.
// more than 65535 records or a unique ID above 24 bits.
TResult<std::vector<uint8_t>> SerializeDatabase(const TPalmDatabase& db);

// NotReadable tells a file that could not be read at all from one that is
// not a valid database (which includes anything not a regular file, and a
// file larger than MaxDatabaseFileSize, refused before it is read).
struct TDatabaseFileError : TError {
  bool NotReadable = false;
};

// Reads and parses a file; the message names the file.
TResult<TPalmDatabase, TDatabaseFileError> ReadDatabaseFile(const std::string& path);

// Replaces path atomically (platform/base/AtomicFile.h); a new file is
// created with the usual mode. On any error path is left as it was and the
// temporary file is removed. midway, if given, is called once half the file
// is written.
TResult<void> WriteDatabaseFile(const std::string& path, const TPalmDatabase& db,
                                const std::function<void()>& midway = nullptr);

}  // namespace PalmDb

#endif
