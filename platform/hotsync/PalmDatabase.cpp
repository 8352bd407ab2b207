// Reading and writing Palm database files.
#include "platform/hotsync/PalmDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/base/AtomicFile.h"
#include "platform/base/FileRead.h"

namespace PalmDb {
namespace {

// A bounds-checked view of the file's bytes: every read names its offset
// and fails rather than reach past the end.
class TByteView {
public:
  TByteView(const uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

  std::size_t Size() const { return m_size; }
  bool Has(std::size_t offset, std::size_t count) const { return offset <= m_size && count <= m_size - offset; }

  // Big-endian unsigned number of count bytes (1 to 4) at offset.
  uint32_t Number(std::size_t offset, std::size_t count) const {
    uint32_t value = 0;
    if (!Has(offset, count)) return 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | m_bytes[offset + i];
    return value;
  }

  std::vector<uint8_t> Bytes(std::size_t offset, std::size_t count) const {
    if (!Has(offset, count)) return {};
    return std::vector<uint8_t>(m_bytes + offset, m_bytes + offset + count);
  }

private:
  const uint8_t* m_bytes;
  std::size_t m_size;
};

void PutNumber(std::vector<uint8_t>& out, uint32_t value, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool Fail(std::string& error, const std::string& fileName, const std::string& fault) {
  error = fileName + ": " + fault;
  return false;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Header field offsets.
enum : std::size_t {
  // ParseHeader reads at these offsets, but SerializeDatabase does not use them: it appends the
  // fields one after another in this order. A change to the layout has to be made in both places.
  AttributesAt = 32,
  VersionAt = 34,
  CreationDateAt = 36,
  ModificationDateAt = 40,
  BackupDateAt = 44,
  ModificationNumberAt = 48,
  AppInfoAt = 52,
  SortInfoAt = 56,
  TypeAt = 60,
  CreatorAt = 64,
  UniqueIdSeedAt = 68,
  NextRecordListAt = 72,
  RecordCountAt = 76,
};

}  // namespace

// The search stops before the field's last byte, so a field without a terminating zero still ends
// there and yields NameSize - 1 characters.
std::string TPalmDatabase::Name() const {
  const auto end = std::find(NameField.begin(), NameField.end() - 1, 0);
  return std::string(NameField.begin(), end);
}

// Clearing the whole field first keeps the tail of a longer old name out of the file. A name that
// is too long is cut to NameSize - 1 bytes, which leaves the last byte zero.
void TPalmDatabase::SetName(const std::string& name) {
  NameField.fill(0);
  std::copy_n(name.begin(), std::min(name.size(), NameSize - 1), NameField.begin());
}

// The first pass collects every usable ID before the second hands out new ones, so a new ID cannot
// collide with a later record's. With IDs 5, 0, 5, 7 and seed 5, the first 5 stays, record 1 gets
// 6, record 2 gets 8, and the seed becomes 9. The result lists the indexes of the changed records,
// in ascending order.
std::vector<std::size_t> GiveFreshUniqueIds(TPalmDatabase& db) {
  std::set<uint32_t> inUse;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < db.Records.size(); ++i) {
    const uint32_t id = db.Records[i].UniqueId;
    // Zero and oversized IDs are caught before the insert, so they never enter the set. Of several
    // records sharing an ID, the first keeps it.
    if (id == 0 || id > MaxUniqueId || !inUse.insert(id).second) changed.push_back(i);
  }
  // With nothing to repair, the seed stays as it was.
  if (changed.empty()) return changed;
  // At most 65535 records against 16777215 IDs: a free one is always near.
  uint32_t next = db.UniqueIdSeed;
  for (std::size_t index : changed) {
    while (next == 0 || next > MaxUniqueId || inUse.count(next)) next = next >= MaxUniqueId ? 1 : next + 1;
    db.Records[index].UniqueId = next;
    // Marking the ID as used is also what moves the search on for the next record, since next
    // still holds the ID just given.
    inUse.insert(next);
  }
  // The new seed may itself be in use; the search above tests its starting value, so that does no
  // harm.
  db.UniqueIdSeed = next >= MaxUniqueId ? 1 : next + 1;
  return changed;
}

uint32_t FourCharCode(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(text && text[0] ? text[i] : 0);
  return value;
}

bool ParseDatabase(const uint8_t* bytes, std::size_t size, const std::string& fileName, TPalmDatabase& db,
                   std::string& error) {
  const TByteView file(bytes, size);
  if (size > MaxDatabaseFileSize)
    return Fail(error, fileName,
                "is " + std::to_string(size) + " bytes, larger than any handheld database can be (at most " +
                    std::to_string(MaxDatabaseFileSize) + ")");
  if (!file.Has(0, HeaderSize))
    return Fail(error, fileName,
                "header is " + std::to_string(size) + " bytes, a Palm database header needs " +
                    std::to_string(HeaderSize));

  TPalmDatabase parsed;
  std::copy_n(bytes, NameSize, parsed.NameField.begin());
  parsed.Attributes = static_cast<uint16_t>(file.Number(AttributesAt, 2));
  parsed.Version = static_cast<uint16_t>(file.Number(VersionAt, 2));
  parsed.CreationDate = file.Number(CreationDateAt, 4);
  parsed.ModificationDate = file.Number(ModificationDateAt, 4);
  parsed.BackupDate = file.Number(BackupDateAt, 4);
  parsed.ModificationNumber = file.Number(ModificationNumberAt, 4);
  parsed.Type = file.Number(TypeAt, 4);
  parsed.Creator = file.Number(CreatorAt, 4);
  parsed.UniqueIdSeed = file.Number(UniqueIdSeedAt, 4);
  parsed.NextRecordListId = file.Number(NextRecordListAt, 4);
  const uint32_t appInfo = file.Number(AppInfoAt, 4);
  const uint32_t sortInfo = file.Number(SortInfoAt, 4);
  const std::size_t count = file.Number(RecordCountAt, 2);

  if (parsed.Attributes & ResourceDatabaseBit)
    return Fail(error, fileName, "is a resource database, not a record database");

  const std::size_t listEnd = HeaderSize + count * RecordEntrySize;
  if (!file.Has(HeaderSize, count * RecordEntrySize))
    return Fail(error, fileName,
                "record count " + std::to_string(count) + " does not fit the file: its record list needs " +
                    std::to_string(listEnd) + " bytes, the file has " + std::to_string(size));

  std::vector<uint32_t> offsets(count);
  parsed.Records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = HeaderSize + i * RecordEntrySize;
    offsets[i] = file.Number(entry, 4);
    parsed.Records[i].Attributes = static_cast<uint8_t>(file.Number(entry + 4, 1));
    parsed.Records[i].UniqueId = file.Number(entry + 5, 3);
  }

  // The first byte of data: whatever follows the list comes first.
  std::size_t firstData = size;
  for (uint32_t offset : {appInfo, sortInfo}) if (offset) firstData = std::min<std::size_t>(firstData, offset);
  if (count) firstData = std::min<std::size_t>(firstData, offsets[0]);
  if (firstData < listEnd)
    return Fail(error, fileName,
                "record list does not fit: it ends at " + std::to_string(listEnd) + " but data begins at " +
                    std::to_string(firstData));

  for (std::size_t i = 0; i < count; ++i) {
    if (offsets[i] > size)
      return Fail(error, fileName,
                  "record " + std::to_string(i) + " offset " + std::to_string(offsets[i]) +
                      " is outside the file (" + std::to_string(size) + " bytes)");
    if (i > 0 && offsets[i] < offsets[i - 1])
      return Fail(error, fileName,
                  "record " + std::to_string(i) + " offset " + std::to_string(offsets[i]) +
                      " is out of order (record " + std::to_string(i - 1) + " begins at " +
                      std::to_string(offsets[i - 1]) + ")");
  }

  const std::size_t recordsBegin = count ? offsets[0] : size;
  struct {
    const char* Block;
    std::size_t Offset;
    std::size_t End;
    std::vector<uint8_t>* Into;
  } blocks[] = {{"app-info", appInfo, sortInfo ? sortInfo : recordsBegin, &parsed.AppInfo},
                {"sort-info", sortInfo, recordsBegin, &parsed.SortInfo}};
  for (const auto& block : blocks) {
    if (!block.Offset) continue;
    if (block.Offset > size)
      return Fail(error, fileName,
                  std::string(block.Block) + " offset " + std::to_string(block.Offset) +
                      " is outside the file (" + std::to_string(size) + " bytes)");
    if (block.Offset > block.End)
      return Fail(error, fileName,
                  std::string(block.Block) + " offset " + std::to_string(block.Offset) +
                      " lies behind the data that should follow it (at " + std::to_string(block.End) + ")");
    *block.Into = file.Bytes(block.Offset, block.End - block.Offset);
  }

  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = i + 1 < count ? offsets[i + 1] : size;
    parsed.Records[i].Data = file.Bytes(offsets[i], end - offsets[i]);
  }

  db = std::move(parsed);
  return true;
}

bool SerializeDatabase(const TPalmDatabase& db, std::vector<uint8_t>& bytes, std::string& error) {
  const std::size_t count = db.Records.size();
  if (count > 0xFFFF) {
    error = std::to_string(count) + " records, a Palm database holds at most 65535";
    return false;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (db.Records[i].UniqueId > MaxUniqueId) {
      error = "record " + std::to_string(i) + " unique ID " + Hex(db.Records[i].UniqueId) + " exceeds 24 bits";
      return false;
    }
  uint64_t total = HeaderSize + count * RecordEntrySize + GapSize + db.AppInfo.size() + db.SortInfo.size();
  for (const TPalmRecord& record : db.Records) total += record.Data.size();
  if (total > MaxDatabaseFileSize) {
    error = "the database would be " + std::to_string(total) + " bytes, more than the " +
            std::to_string(MaxDatabaseFileSize) + " a handheld database can be";
    return false;
  }

  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  out.insert(out.end(), db.NameField.begin(), db.NameField.end());
  PutNumber(out, db.Attributes, 2);
  PutNumber(out, db.Version, 2);
  PutNumber(out, db.CreationDate, 4);
  PutNumber(out, db.ModificationDate, 4);
  PutNumber(out, db.BackupDate, 4);
  PutNumber(out, db.ModificationNumber, 4);
  uint32_t offset = static_cast<uint32_t>(HeaderSize + count * RecordEntrySize + GapSize);
  PutNumber(out, db.AppInfo.empty() ? 0 : offset, 4);
  offset += static_cast<uint32_t>(db.AppInfo.size());
  PutNumber(out, db.SortInfo.empty() ? 0 : offset, 4);
  offset += static_cast<uint32_t>(db.SortInfo.size());
  PutNumber(out, db.Type, 4);
  PutNumber(out, db.Creator, 4);
  PutNumber(out, db.UniqueIdSeed, 4);
  PutNumber(out, db.NextRecordListId, 4);
  PutNumber(out, static_cast<uint32_t>(count), 2);
  for (const TPalmRecord& record : db.Records) {
    PutNumber(out, offset, 4);
    PutNumber(out, record.Attributes, 1);
    PutNumber(out, record.UniqueId, 3);
    offset += static_cast<uint32_t>(record.Data.size());
  }
  PutNumber(out, 0, GapSize);
  out.insert(out.end(), db.AppInfo.begin(), db.AppInfo.end());
  out.insert(out.end(), db.SortInfo.begin(), db.SortInfo.end());
  for (const TPalmRecord& record : db.Records) out.insert(out.end(), record.Data.begin(), record.Data.end());
  bytes = std::move(out);
  return true;
}

bool ReadDatabaseFile(const std::string& path, TPalmDatabase& db, std::string& error, bool& notReadable) {
  std::vector<uint8_t> bytes;
  const FileRead::TReadResult read = FileRead::ReadRegularFile(path, MaxDatabaseFileSize, bytes);
  notReadable = read.Status == FileRead::TReadResult::CannotOpen || read.Status == FileRead::TReadResult::CannotRead;
  switch (read.Status) {
    case FileRead::TReadResult::Read: return ParseDatabase(bytes.data(), bytes.size(), path, db, error);
    case FileRead::TReadResult::TooLarge:
      return Fail(error, path,
                  read.Reason + ", larger than any handheld database can be (at most " +
                      std::to_string(MaxDatabaseFileSize) + ")");
    default: return Fail(error, path, read.Reason);
  }
}

bool WriteDatabaseFile(const std::string& path, const TPalmDatabase& db, std::string& error,
                       const std::function<void()>& midway) {
  std::vector<uint8_t> bytes;
  if (!SerializeDatabase(db, bytes, error)) return Fail(error, path, error);
  AtomicFile::TReplacement replacement;
  const std::size_t half = bytes.size() / 2;
  if (!replacement.Begin(path, AtomicFile::TNewFile::Shared, error) ||
      !replacement.Write(bytes.data(), half, error))
    return false;
  if (midway) midway();
  return replacement.Write(bytes.data() + half, bytes.size() - half, error) && replacement.Commit(error);
}

}  // namespace PalmDb
