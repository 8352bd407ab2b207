// The Sync Manager's write path: a database from the fuzzer's bytes is put
// on the handheld, a sequence of writes from the same bytes goes through the
// Sync Manager calls (by record index, read first as the conduit does, or
// by any unique ID), and the database is stored and read back. The file
// must hold exactly the accepted writes, each on its own record, and every
// other record and field as it was.
//
// Input: a 2-byte length N (most significant byte first), N bytes of
// database image, then writes of
//   kind (1: bit 0 set by index, else by ID), index (2) or ID (3),
//   attributes (1), category (1), length L (1), L data bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conduit/SyncDecl.h"
#include "hotsync/PalmDatabase.h"
#include "hotsync/SyncHost.h"

namespace {

class TInput {
public:
  TInput(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Has(std::size_t count) const { return count <= m_size - m_at; }
  uint32_t Number(std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < count && m_at < m_size; ++i) value = (value << 8) | m_data[m_at++];
    return value;
  }
  const uint8_t* Take(std::size_t count) {
    const uint8_t* at = m_data + m_at;
    m_at += count;
    return at;
  }
  std::size_t Left() const { return m_size - m_at; }

private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

// A directory of this process's own; memory-backed where there is one, so
// that every run's store is cheap.
const std::string& StorePath() {
  static const std::string path = [] {
    std::error_code ignored;
    const std::filesystem::path root =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::filesystem::path directory = root / ("sync-write-fuzz." + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    static const std::string made = directory.string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return (directory / "Fuzzed.pdb").string();
  }();
  return path;
}

void ExpectSameDatabase(const PalmDb::TPalmDatabase& a, const PalmDb::TPalmDatabase& b) {
  Require(a.NameField == b.NameField && a.Attributes == b.Attributes && a.Version == b.Version);
  Require(a.CreationDate == b.CreationDate && a.ModificationDate == b.ModificationDate &&
          a.BackupDate == b.BackupDate && a.ModificationNumber == b.ModificationNumber);
  Require(a.Type == b.Type && a.Creator == b.Creator && a.UniqueIdSeed == b.UniqueIdSeed &&
          a.NextRecordListId == b.NextRecordListId);
  Require(a.AppInfo == b.AppInfo && a.SortInfo == b.SortInfo && a.Records.size() == b.Records.size());
  for (std::size_t i = 0; i < a.Records.size(); ++i)
    Require(a.Records[i].Attributes == b.Records[i].Attributes && a.Records[i].UniqueId == b.Records[i].UniqueId &&
            a.Records[i].Data == b.Records[i].Data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TInput input(data, size);
  const std::size_t imageSize = std::min<std::size_t>(input.Number(2), input.Left());
  auto parsed = PalmDb::ParseDatabase(input.Take(imageSize), imageSize, "fuzz.pdb");
  if (!parsed) return 0;
  PalmDb::TPalmDatabase db = std::move(parsed).Value();

  const std::string path = StorePath();
  std::filesystem::remove(path);
  SyncHost::Reset();
  SyncHost::AddDatabase(db, path);
  // The handheld's view: every unique ID its own.
  PalmDb::TPalmDatabase expected = *SyncHost::Database(db.Name());
  TConduitHandle conduit;
  TDbHandle handle;
  Require(SyncRegisterConduit(&conduit) == 0);
  Require(SyncOpenDB(db.Name().c_str(), 0, &handle, eDbOpenReadWrite) == 0);

  static uint8_t buffer[70000];
  bool wrote = false;
  while (input.Has(1)) {
    const bool byIndex = input.Number(1) & 1;
    TRawRecordInfo rec{};
    rec.FileHandle = handle;
    rec.Buffer = buffer;
    rec.BufferSize = sizeof buffer;
    if (byIndex) {
      rec.RecIndex = static_cast<uint16_t>(input.Number(2));
      const int32_t read = SyncReadRecordByIndex(&rec);
      Require(read == (rec.RecIndex < expected.Records.size()
                           ? (expected.Records[rec.RecIndex].Data.size() > sizeof buffer ? SyncHost::SyncErrBufferTooSmall : 0)
                           : SyncHost::SyncErrBadIndex));
      if (read) continue;
      Require(rec.RecId == expected.Records[rec.RecIndex].UniqueId);
    } else {
      rec.RecId = input.Number(3);
    }
    rec.Attribs = static_cast<uint8_t>(input.Number(1));
    rec.CatId = static_cast<int16_t>(input.Number(1) % 20);
    const std::size_t length = std::min<std::size_t>(input.Number(1), input.Left());
    std::memcpy(buffer, input.Take(length), length);
    rec.RecSize = static_cast<uint32_t>(length);

    std::size_t index = 0;
    while (index < expected.Records.size() && expected.Records[index].UniqueId != rec.RecId) ++index;
    const int32_t result = SyncWriteRec(&rec);
    if (rec.CatId > 15) {
      Require(result == SyncHost::SyncErrBadArgument);
    } else if (index == expected.Records.size()) {
      Require(result == SyncHost::SyncErrNotFound);
    } else {
      Require(result == 0);
      Require(!byIndex || index == rec.RecIndex);
      expected.Records[index].Data.assign(buffer, buffer + length);
      expected.Records[index].Attributes = static_cast<uint8_t>((rec.Attribs & 0xF0) | rec.CatId);
      wrote = true;
    }
  }
  Require(SyncCloseDB(handle) == 0);
  Require(SyncHost::WasWritten(db.Name()) == wrote);

  Require(SyncHost::CommitWrites().Ok());
  if (wrote) {
    const auto stored = PalmDb::ReadDatabaseFile(path);
    Require(stored.Ok());
    ExpectSameDatabase(stored.Value(), expected);
  } else {
    Require(!std::filesystem::exists(path));
  }
  SyncHost::Reset();
  return 0;
}
