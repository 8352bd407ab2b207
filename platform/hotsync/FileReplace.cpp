// Whole-file reading and atomic replacement.
#include "platform/hotsync/FileReplace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace PalmDb {
namespace {

// Reads whole files, and replaces a file by filling a temporary beside it and renaming that over
// the path. The target is not touched before the rename, and a failed step removes the temporary
// and reports the fault. This variable is shared by the replacement steps: while it names one,
// that step fails on purpose, and an empty value turns this off.
std::optional<TReplaceStep> failingStep;

bool Failing(TReplaceStep step) { return failingStep && *failingStep == step; }

std::string TemporaryName(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  // Clock, counter and attempt together make repeated names unlikely within a process; for "a.pdb"
  // the result looks like "a.pdb.123456.tmp".
  const auto tick = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return path + "." + std::to_string((tick + counter.fetch_add(1) + attempt) % 1000000007ull) + ".tmp";
}

// Creates and fills a new temporary file; exists tells a name already taken.
bool WriteTemporary(const std::string& temporary, const std::vector<uint8_t>& bytes, bool& exists,
                    std::string& fault) {
  exists = false;
  if (Failing(TReplaceStep::CreateTemporary)) {
    fault = "cannot create " + temporary + ": injected fault";
    return false;
  }
  if (!FileBackend::WriteNewFile(temporary, bytes, exists, fault)) return false;
  // Tested after the file has been written, so this fault leaves a real temporary for the caller
  // to remove.
  if (Failing(TReplaceStep::Write)) {
    fault = "cannot write " + temporary + ": injected fault";
    return false;
  }
  return true;
}

}  // namespace

void FailReplaceStepForTesting(std::optional<TReplaceStep> step) { failingStep = step; }

// The caller's bytes are replaced only on success; after a failure they are as before. There is no
// size limit here.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
  const bool failed = std::ferror(file);
  // Kept because fclose may change errno.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    error = path + ": cannot read: " + std::strerror(readErrno);
    return false;
  }
  bytes = std::move(data);
  return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::string temporary;
  std::string fault;
  bool created = false;
  for (unsigned attempt = 0; attempt < 16 && !created; ++attempt) {
    temporary = TemporaryName(path, attempt);
    bool exists = false;
    created = WriteTemporary(temporary, bytes, exists, fault);
    // Only a name already taken leads to another attempt, up to 16 in all. Any other fault ends
    // the replacement at once.
    if (!created && !exists) {
      FileBackend::RemoveFile(temporary);
      error = path + ": " + fault;
      return false;
    }
  }
  if (!created) {
    error = path + ": no free temporary file name beside it";
    return false;
  }
  if (Failing(TReplaceStep::Rename)) {
    fault = "cannot rename " + temporary + " to " + path + ": injected fault";
  } else if (FileBackend::RenameOver(temporary, path, fault)) {
    return true;
  }
  // Reached by a real rename failure and an injected one alike, with fault already set.
  FileBackend::RemoveFile(temporary);
  error = path + ": " + fault;
  return false;
}

}  // namespace PalmDb
