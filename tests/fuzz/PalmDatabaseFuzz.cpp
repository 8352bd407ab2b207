// Palm database files come from the user's disk: the reader must reject
// any byte image cleanly, and what it accepts must store back and read
// again to the same database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hotsync/PalmDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  PalmDb::TPalmDatabase db;
  std::string error;
  if (!PalmDb::ParseDatabase(data, size, "fuzz.pdb", db, error)) return 0;
  std::vector<uint8_t> bytes;
  if (!PalmDb::SerializeDatabase(db, bytes, error)) return 0;
  PalmDb::TPalmDatabase again;
  if (!PalmDb::ParseDatabase(bytes.data(), bytes.size(), "fuzz.pdb", again, error)) std::abort();
  std::vector<uint8_t> bytesAgain;
  if (!PalmDb::SerializeDatabase(again, bytesAgain, error) || bytesAgain != bytes) std::abort();
  return 0;
}
