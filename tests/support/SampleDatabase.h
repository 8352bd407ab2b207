// Small databases for the HotSync host's tests.
#ifndef TARVOPALM_TESTS_SAMPLEDATABASE_H
#define TARVOPALM_TESTS_SAMPLEDATABASE_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hotsync/PalmDatabase.h"

// A database whose every record differs from the others in data, ID,
// flags and category.
inline PalmDb::TPalmDatabase SampleDatabase(const std::string& name, int recordCount) {
  PalmDb::TPalmDatabase db;
  db.SetName(name);
  db.Attributes = 0x0008;
  db.Version = 3;
  db.CreationDate = 0xB8A1C2D3;
  db.ModificationDate = 0xB8A1C2D4;
  db.BackupDate = 0xB8A1C2D5;
  db.ModificationNumber = 77;
  db.Type = PalmDb::FourCharCode("Data");
  db.Creator = PalmDb::FourCharCode("KXvn");
  db.UniqueIdSeed = 0x123456;
  for (int i = 0; i < recordCount; ++i) {
    PalmDb::TPalmRecord record;
    record.Attributes = static_cast<uint8_t>(((i % 4) << 4) | (i % 16));
    record.UniqueId = 0xA00000 + static_cast<uint32_t>(i) * 0x101;
    for (int b = 0; b < 20 + i; ++b) record.Data.push_back(static_cast<uint8_t>(i * 37 + b));
    db.Records.push_back(record);
  }
  return db;
}

// A scratch directory of the test program's own.
inline std::string TestDirectory(const std::string& leaf) {
  const char* root = std::getenv("TARVO_TEST_TMP");
  return std::string(root && *root ? root : ".") + "/" + leaf;
}

// A file's bytes; none when it cannot be read.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
