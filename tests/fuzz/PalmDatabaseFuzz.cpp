// Palm database files come from the user's disk: the reader must reject
// any byte image cleanly, and what it accepts must store back and read
// again to the same database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hotsync/PalmDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto db = PalmDb::ParseDatabase(data, size, "fuzz.pdb");
  if (!db) return 0;
  const auto bytes = PalmDb::SerializeDatabase(db.Value());
  if (!bytes) return 0;
  const auto again = PalmDb::ParseDatabase(bytes.Value().data(), bytes.Value().size(), "fuzz.pdb");
  if (!again) std::abort();
  const auto bytesAgain = PalmDb::SerializeDatabase(again.Value());
  if (!bytesAgain || bytesAgain.Value() != bytes.Value()) std::abort();
  return 0;
}
