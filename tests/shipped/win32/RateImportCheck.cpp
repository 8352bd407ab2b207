// The rate service's sources and store as they ship for Windows (the
// -win32 compilers, libcurl over mbedTLS, SQLite, pugixml, the threads of
// the platform base), in one program the tests run under Wine: it holds
// the state folder's lock, imports the primary source's latest document
// from an address into a store, as the service's updater does, prints the
// day it stored, and shows the metrics page of the store and the process.
//
//   rate_import_check STATE-FOLDER URL [CA-FILE]
//
// Without CA-FILE an HTTPS fetch trusts the bundle beside the program, as
// the service does. Output: one line "DAY CODE RATE" for each rate stored;
// the log (what was fetched, what failed) goes to standard error, and
// after a successful import the metrics page too. Exit status 0 when the
// import succeeded, 1 when it did not, 64 for a usage error.
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "service/Log.h"
#include "service/Metrics.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/Updater.h"
#include "service/sources/RateSources.h"

using namespace RateService;

namespace {

int Run(const std::string& folder, const std::string& url, const std::string& caFile) {
  TSourceSettings settings;
  TSourceConfig primary;
  primary.Source = &PrimarySource();
  for (const TFeedRow& feed : primary.Source->Feeds) primary.Urls.push_back(feed.Feed == TFeed::Latest ? url : "");
  settings.Sources.push_back(primary);
  settings.Fetch.CaFile = caFile;
  settings.Fetch.TimeoutSeconds = 30;

  if (TResult<void> made = MakeDirectories(folder); !made) {
    Log(made.Message());
    return 1;
  }
  const TResult<TStateLock> held = LockStateDirectory(folder);
  if (!held) {
    Log(held.Message());
    return 1;
  }
  TResult<std::unique_ptr<TRateStore>> store = TRateStore::Open(folder);
  if (!store) {
    Log(store.Message());
    return 1;
  }
  TRateBook book(*store.Value(), SourceNames());
  TMetrics metrics(SourceNames());
  TUpdater updater(*store.Value(), book, settings, &metrics);
  if (!updater.UpdateDaily()) return 1;

  const TResult<std::optional<std::string>> day = store.Value()->DayOnOrBefore("");
  const TResult<std::vector<TStoredDay>> stored =
      day && day.Value() ? store.Value()->Day(*day.Value()) : TResult<std::vector<TStoredDay>>(Failure("no day"));
  if (!stored) {
    Log("the store holds no day after the import: " + stored.Message());
    return 1;
  }
  for (const TStoredDay& source : stored.Value())
    for (const auto& [code, rate] : source.Rates) std::printf("%s %s %.10g\n", source.Date.c_str(), code.c_str(), rate);
  std::fflush(stdout);
  std::fputs(metrics.Text(ReadStatus(*store.Value(), book.Serving()), "check", std::time(nullptr)).c_str(), stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: rate_import_check STATE-FOLDER URL [CA-FILE]\n");
    return 64;
  }
  // A program's entry: nothing may leave it.
  try {
    StartLogWriter();
    const int status = Run(argv[1], argv[2], argc == 4 ? argv[3] : "");
    StopLogWriter();
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rate_import_check: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "rate_import_check: an unknown exception\n");
  }
  return 1;
}
