// Reading and writing Palm database files.
#include "hotsync/PalmDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/base/AtomicFile.h"
#include "platform/base/Bytes.h"
#include "platform/base/FileRead.h"

namespace PalmDb {
namespace {

using Bytes::AppendBigEndian;
using Bytes::TByteView;

// Puts the file name ahead of a fault in the form ParseDatabase promises. SerializeDatabase is
// given no file name and returns bare messages, so WriteDatabaseFile adds the path through this
// function.
TError Fault(const std::string& fileName, const std::string& fault) { return Failure(fileName + ": " + fault); }

std::string Hex(uint32_t value) {
  // The longest text, 0xFFFFFFFF, takes 10 characters and a terminating zero, so 16 bytes are
  // enough.
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Header field offsets.
enum : std::size_t {
  // Each offset is the one before plus that field's width, from the 32-byte name to the 2-byte
  // count at 76, which ends at HeaderSize, 78. ParseHeader reads by these offsets, while
  // SerializeDatabase relies on appending the fields in this same order, so a change to the layout
  // has to be made in both.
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

std::string TPalmDatabase::Name() const {
  // The search stops one byte short of the field's end, so a field with no zero in it still yields
  // a name of 31 characters and the last byte is never taken as part of the name.
  const auto end = std::find(NameField.begin(), NameField.end() - 1, 0);
  return std::string(NameField.begin(), end);
}

void TPalmDatabase::SetName(const std::string& name) {
  // Clearing the field first removes what is left of a longer old name and guarantees the closing
  // zero, since at most 31 of the 32 bytes are copied over it.
  NameField.fill(0);
  std::copy_n(name.begin(), std::min(name.size(), NameSize - 1), NameField.begin());
}

// Works in two passes. The first claims every valid ID and notes the records that need a new one;
// the second hands out IDs. An ID held by a later record is therefore already claimed when an
// earlier record gets its fresh one, and the first holder of a repeated ID keeps it.
std::vector<std::size_t> GiveFreshUniqueIds(TPalmDatabase& db) {
  std::set<uint32_t> inUse;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < db.Records.size(); ++i) {
    const uint32_t id = db.Records[i].UniqueId;
    // The order of the tests matters: 0 and IDs above 24 bits are caught before the insert, so
    // they never enter the set, and a failed insert means that an earlier record has the ID.
    if (id == 0 || id > MaxUniqueId || !inUse.insert(id).second) changed.push_back(i);
  }
  // With nothing to change the seed stays as it was too.
  if (changed.empty()) return changed;
  // At most 65535 records against 16777215 IDs: a free one is always near.
  uint32_t next = db.UniqueIdSeed;
  // With seed 100 and IDs 0, 101, 101, the records at 0 and 2 are changed: the first gets 100, the
  // second steps past 100 and 101 to 102, and the seed becomes 103. A seed of 0 or above 24 bits
  // wraps to 1 before it is used.
  for (std::size_t index : changed) {
    while (next == 0 || next > MaxUniqueId || inUse.count(next)) next = next >= MaxUniqueId ? 1 : next + 1;
    db.Records[index].UniqueId = next;
    inUse.insert(next);
  }
  db.UniqueIdSeed = next >= MaxUniqueId ? 1 : next + 1;
  return changed;
}

uint32_t FourCharCode(const char* text) noexcept {
  uint32_t value = 0;
  // The first character ends up in the highest byte, so "DATA" gives 0x44415441, the same number
  // that reading the four bytes from a file most significant first gives. The cast keeps a
  // character above 0x7F from being sign-extended over the bytes before it. A null or empty text
  // gives 0.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(text && text[0] ? text[i] : 0);
  return value;
}

namespace {

// The header's fields, and where the blocks and the record list begin.
struct THeader {
  // The offsets are kept here and not in TPalmDatabase because they describe one file image;
  // SerializeDatabase works them out anew from the block sizes. They come straight from the file
  // and are not yet checked against its size.
  uint32_t AppInfo = 0;
  uint32_t SortInfo = 0;
  std::size_t Count = 0;
};

// Fills the plain fields of parsed and returns the values that the later steps need to find the
// data. The size checks come first, so the fixed offsets read below all lie inside the file.
TResult<THeader> ParseHeader(const TByteView& file, const std::string& fileName, TPalmDatabase& parsed) {
  const std::size_t size = file.Size();
  if (size > MaxDatabaseFileSize)
    return Fault(fileName, "is " + std::to_string(size) + " bytes, larger than any handheld database can be (at most " +
                               std::to_string(MaxDatabaseFileSize) + ")");
  if (!file.Has(0, HeaderSize))
    return Fault(fileName, "header is " + std::to_string(size) + " bytes, a Palm database header needs " +
                               std::to_string(HeaderSize));

  const std::vector<uint8_t> name = file.Copy(0, NameSize);
  std::copy(name.begin(), name.end(), parsed.NameField.begin());
  parsed.Attributes = static_cast<uint16_t>(file.BigEndian(AttributesAt, 2));
  parsed.Version = static_cast<uint16_t>(file.BigEndian(VersionAt, 2));
  parsed.CreationDate = file.BigEndian(CreationDateAt, 4);
  parsed.ModificationDate = file.BigEndian(ModificationDateAt, 4);
  parsed.BackupDate = file.BigEndian(BackupDateAt, 4);
  parsed.ModificationNumber = file.BigEndian(ModificationNumberAt, 4);
  parsed.Type = file.BigEndian(TypeAt, 4);
  parsed.Creator = file.BigEndian(CreatorAt, 4);
  parsed.UniqueIdSeed = file.BigEndian(UniqueIdSeedAt, 4);
  parsed.NextRecordListId = file.BigEndian(NextRecordListAt, 4);
  // Such a file has to be turned away before its list is read, because ParseRecordList takes each
  // entry as an 8-byte record entry.
  if (parsed.Attributes & ResourceDatabaseBit)
    return Fault(fileName, "is a resource database, not a record database");

  THeader header;
  header.AppInfo = file.BigEndian(AppInfoAt, 4);
  header.SortInfo = file.BigEndian(SortInfoAt, 4);
  header.Count = file.BigEndian(RecordCountAt, 2);
  return header;
}

// The record list: each record's attributes and ID into parsed, and its
// data offset, returned. The list must fit before the first block of data.
TResult<std::vector<uint32_t>> ParseRecordList(const TByteView& file, const std::string& fileName,
                                               const THeader& header, TPalmDatabase& parsed) {
  const std::size_t size = file.Size();
  const std::size_t count = header.Count;
  const std::size_t listEnd = HeaderSize + count * RecordEntrySize;
  // Checked before anything is sized by the count, so a short file that claims 65535 records fails
  // here and not after the vectors have been allocated.
  if (!file.Has(HeaderSize, count * RecordEntrySize))
    return Fault(fileName, "record count " + std::to_string(count) + " does not fit the file: its record list needs " +
                               std::to_string(listEnd) + " bytes, the file has " + std::to_string(size));

  std::vector<uint32_t> offsets(count);
  parsed.Records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = HeaderSize + i * RecordEntrySize;
    // An entry is split 4, 1 and 3 bytes. The ID is taken as it stands, even 0 or a repeat;
    // parsing does not renumber records.
    offsets[i] = file.BigEndian(entry, 4);
    parsed.Records[i].Attributes = static_cast<uint8_t>(file.BigEndian(entry + 4, 1));
    parsed.Records[i].UniqueId = file.BigEndian(entry + 5, 3);
  }

  // The first byte of data: whatever follows the list comes first.
  std::size_t firstData = size;
  for (uint32_t offset : {header.AppInfo, header.SortInfo})
    if (offset) firstData = std::min<std::size_t>(firstData, offset);
  // The first record's offset is enough, because CheckRecordOffsets then refuses any later record
  // that begins before it. For two records the list ends at 94: data at 94 is accepted although it
  // leaves no gap, data at 93 is not.
  if (count) firstData = std::min<std::size_t>(firstData, offsets[0]);
  if (firstData < listEnd)
    return Fault(fileName, "record list does not fit: it ends at " + std::to_string(listEnd) +
                               " but data begins at " + std::to_string(firstData));
  return offsets;
}

// Every record offset lies inside the file and none before the one ahead.
TResult<void> CheckRecordOffsets(const std::vector<uint32_t>& offsets, std::size_t size, const std::string& fileName) {
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // An offset equal to the file size is allowed: it belongs to an empty record at the very end.
    // Equal neighbouring offsets are allowed for the same reason, the earlier record being empty.
    if (offsets[i] > size)
      return Fault(fileName, "record " + std::to_string(i) + " offset " + std::to_string(offsets[i]) +
                                 " is outside the file (" + std::to_string(size) + " bytes)");
    if (i > 0 && offsets[i] < offsets[i - 1])
      return Fault(fileName, "record " + std::to_string(i) + " offset " + std::to_string(offsets[i]) +
                                 " is out of order (record " + std::to_string(i - 1) + " begins at " +
                                 std::to_string(offsets[i - 1]) + ")");
  }
  return {};
}

// The app-info and sort-info blocks, and each record's data, each running
// up to the next offset or the end of the file.
TResult<void> ReadBlocks(const TByteView& file, const std::string& fileName, const THeader& header,
                         const std::vector<uint32_t>& offsets, TPalmDatabase& parsed) {
  const std::size_t size = file.Size();
  const std::size_t count = offsets.size();
  // Without records the last block runs to the end of the file.
  const std::size_t recordsBegin = count ? offsets[0] : size;
  struct {
    const char* Block;
    std::size_t Offset;
    std::size_t End;
    std::vector<uint8_t>* Into;
  } blocks[] = {{"app-info", header.AppInfo, header.SortInfo ? header.SortInfo : recordsBegin, &parsed.AppInfo},
                {"sort-info", header.SortInfo, recordsBegin, &parsed.SortInfo}};
  for (const auto& block : blocks) {
    // A zero offset leaves the block empty in parsed, which SerializeDatabase turns back into a
    // zero offset.
    if (!block.Offset) continue;
    if (block.Offset > size)
      return Fault(fileName, std::string(block.Block) + " offset " + std::to_string(block.Offset) +
                                 " is outside the file (" + std::to_string(size) + " bytes)");
    // The lengths are unsigned, so an offset behind its end would make the subtraction below wrap
    // round to a huge length. Equal offsets pass and give an empty block.
    if (block.Offset > block.End)
      return Fault(fileName, std::string(block.Block) + " offset " + std::to_string(block.Offset) +
                                 " lies behind the data that should follow it (at " + std::to_string(block.End) + ")");
    *block.Into = file.Copy(block.Offset, block.End - block.Offset);
  }

  for (std::size_t i = 0; i < count; ++i) {
    // A record's length is not stored, only implied by its neighbour: offsets 106 and 111 in a
    // 111-byte file make a record of 5 bytes and an empty one. The subtraction cannot wrap, since
    // CheckRecordOffsets has already run.
    const std::size_t end = i + 1 < count ? offsets[i + 1] : size;
    parsed.Records[i].Data = file.Copy(offsets[i], end - offsets[i]);
  }
  return {};
}

}  // namespace

// The order of the steps is fixed: the header gives the count for the list, the list gives the
// offsets, and these must be checked before ReadBlocks subtracts them from one another. A failure
// in any step returns its error, and the partly filled database is dropped.
TResult<TPalmDatabase> ParseDatabase(const uint8_t* bytes, std::size_t size, const std::string& fileName) {
  const TByteView file(bytes, size);
  TPalmDatabase parsed;
  TResult<THeader> header = ParseHeader(file, fileName, parsed);
  if (!header) return std::move(header).Error();
  TResult<std::vector<uint32_t>> offsets = ParseRecordList(file, fileName, header.Value(), parsed);
  if (!offsets) return std::move(offsets).Error();
  TARVO_TRY(CheckRecordOffsets(offsets.Value(), size, fileName));
  TARVO_TRY(ReadBlocks(file, fileName, header.Value(), offsets.Value(), parsed));
  return parsed;
}

TResult<std::vector<uint8_t>> SerializeDatabase(const TPalmDatabase& db) {
  const std::size_t count = db.Records.size();
  // The header stores the count in 2 bytes, so a larger one would be cut off in the file.
  if (count > 0xFFFF) return Failure(std::to_string(count) + " records, a Palm database holds at most 65535");
  for (std::size_t i = 0; i < count; ++i)
    if (db.Records[i].UniqueId > MaxUniqueId)
      return Failure("record " + std::to_string(i) + " unique ID " + Hex(db.Records[i].UniqueId) + " exceeds 24 bits");
  // The sum is checked before any output is built. Its limit of 64 MiB also means that the 32-bit
  // offsets computed below cannot overflow.
  uint64_t total = HeaderSize + count * RecordEntrySize + GapSize + db.AppInfo.size() + db.SortInfo.size();
  for (const TPalmRecord& record : db.Records) total += record.Data.size();
  if (total > MaxDatabaseFileSize)
    return Failure("the database would be " + std::to_string(total) + " bytes, more than the " +
                   std::to_string(MaxDatabaseFileSize) + " a handheld database can be");

  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  out.insert(out.end(), db.NameField.begin(), db.NameField.end());
  AppendBigEndian(out, db.Attributes, 2);
  AppendBigEndian(out, db.Version, 2);
  AppendBigEndian(out, db.CreationDate, 4);
  AppendBigEndian(out, db.ModificationDate, 4);
  AppendBigEndian(out, db.BackupDate, 4);
  AppendBigEndian(out, db.ModificationNumber, 4);
  // Runs ahead of the output as the place where the next block will begin. With two records of 5
  // and 0 bytes, no app-info and 10 bytes of sort-info, it starts at 78 + 16 + 2 = 96: sort-info
  // is at 96, the records at 106 and 111, and the file is 111 bytes long.
  uint32_t offset = static_cast<uint32_t>(HeaderSize + count * RecordEntrySize + GapSize);
  AppendBigEndian(out, db.AppInfo.empty() ? 0 : offset, 4);
  offset += static_cast<uint32_t>(db.AppInfo.size());
  AppendBigEndian(out, db.SortInfo.empty() ? 0 : offset, 4);
  offset += static_cast<uint32_t>(db.SortInfo.size());
  AppendBigEndian(out, db.Type, 4);
  AppendBigEndian(out, db.Creator, 4);
  AppendBigEndian(out, db.UniqueIdSeed, 4);
  AppendBigEndian(out, db.NextRecordListId, 4);
  AppendBigEndian(out, static_cast<uint32_t>(count), 2);
  for (const TPalmRecord& record : db.Records) {
    AppendBigEndian(out, offset, 4);
    AppendBigEndian(out, record.Attributes, 1);
    AppendBigEndian(out, record.UniqueId, 3);
    offset += static_cast<uint32_t>(record.Data.size());
  }
  AppendBigEndian(out, 0, GapSize);
  // The blocks must follow in the order in which the offsets were counted above: app-info,
  // sort-info, then the records in list order.
  out.insert(out.end(), db.AppInfo.begin(), db.AppInfo.end());
  out.insert(out.end(), db.SortInfo.begin(), db.SortInfo.end());
  for (const TPalmRecord& record : db.Records) out.insert(out.end(), record.Data.begin(), record.Data.end());
  return out;
}

TResult<TPalmDatabase, TDatabaseFileError> ReadDatabaseFile(const std::string& path) {
  auto fault = [](std::string message, bool notReadable) {
    TDatabaseFileError error;
    error.Message = std::move(message);
    error.NotReadable = notReadable;
    return error;
  };
  using FileRead::TReadError;
  const auto read = FileRead::ReadRegularFile(path, MaxDatabaseFileSize);
  if (!read) {
    const TReadError& error = read.Error();
    if (error.Kind == TReadError::TooLarge)
      return fault(path + ": " + error.Message + ", larger than any handheld database can be (at most " +
                       std::to_string(MaxDatabaseFileSize) + ")",
                   false);
    // Only a failed open or read counts as not readable; other kinds of error, like a failed parse
    // below, mean that the file is not a valid database.
    return fault(path + ": " + error.Message,
                 error.Kind == TReadError::CannotOpen || error.Kind == TReadError::CannotRead);
  }
  TResult<TPalmDatabase> parsed = ParseDatabase(read.Value().data(), read.Value().size(), path);
  if (!parsed) return fault(parsed.Message(), false);
  return std::move(parsed).Value();
}

TResult<void> WriteDatabaseFile(const std::string& path, const TPalmDatabase& db, const std::function<void()>& midway) {
  // The whole image is built before the replacement begins, so a database that cannot be stored
  // fails without any file being touched.
  const TResult<std::vector<uint8_t>> serialized = SerializeDatabase(db);
  if (!serialized) return Fault(path, serialized.Message());
  const std::vector<uint8_t>& bytes = serialized.Value();
  AtomicFile::TReplacement replacement;
  const std::size_t half = bytes.size() / 2;
  TARVO_TRY(replacement.Begin(path, AtomicFile::TNewFile::Shared));
  TARVO_TRY(replacement.Write(bytes.data(), half));
  // Called between the two writes and before Commit, so path still has its old content at this
  // point.
  if (midway) midway();
  // Taking the rest as size minus half covers an odd size: 111 bytes are written as 55 and 56.
  TARVO_TRY(replacement.Write(bytes.data() + half, bytes.size() - half));
  return replacement.Commit();
}

}  // namespace PalmDb
