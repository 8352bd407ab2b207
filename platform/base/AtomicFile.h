// Replacing a file in one step, for every file the system rewrites (the
// handheld's databases, the host registry file, the PDF report).
//
// A replacement is written to a temporary file beside the file it replaces,
// named "<name>.<16 hex digits>.tmp" from a random number and created only
// if no file of that name exists, never through a symbolic link. The file's
// mode and owner carry over to the temporary. Commit forces the data to
// disk, renames the temporary over the file and forces the directory to
// disk, so that after a crash the file is either the old one or the new
// one, whole. On any error the temporary is removed, the file is as it
// was, and the error says which step failed and why.
//
// A symbolic link is followed: the file it finally names is replaced and
// the link stays. A file with other hard links parts from them, since the
// replacement is a new file.
//
// While it is being written, the temporary is held open (and, on POSIX
// systems, under an advisory lock) by the process writing it, so that a
// later run can tell the temporary of a run that died from one in progress.
#ifndef TARVOPALM_ATOMICFILE_H
#define TARVOPALM_ATOMICFILE_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace AtomicFile {

// The mode of a file that does not exist yet.
enum class TNewFile {
  Shared,   // readable by all, as the user's file-creation mask allows
  Private,  // the owner's only (0600): the file holds secrets
};

class TReplacement {
public:
  TReplacement();
  ~TReplacement();  // an uncommitted temporary is removed
  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;

  // Creates the temporary for target; the error, naming the file, when it
  // cannot be created.
  TResult<void> Begin(const std::string& target, TNewFile newFile);
  TResult<void> Write(const void* data, std::size_t size);
  // Makes the temporary the file. Whatever the result, the replacement is
  // over afterwards.
  TResult<void> Commit();
  // Drops the temporary; the file stays as it was.
  void Abandon();

  bool InProgress() const noexcept;
  // The file that Commit replaces, every symbolic link followed.
  const std::string& FinalPath() const;
  const std::string& TemporaryPath() const;

  struct TState;

private:
  // Drops the temporary; the error names the target.
  TError Fail(const std::string& reason);
  std::unique_ptr<TState> m_state;
};

// Begin, Write and Commit in one.
TResult<void> ReplaceFile(const std::string& target, const void* data, std::size_t size, TNewFile newFile);

// Removes the temporaries beside target that a run left behind when it
// died: those named by the pattern above for target's final path that no
// live process holds. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& target);

// Whether name is one of the temporaries of a file named base (both without
// directory).
bool IsTemporaryName(const std::string& name, const std::string& base);

// The steps of a replacement, so that a test can make one fail the way the
// disk would (full, vanished directory) even where permissions do not stop
// the process.
enum class TStep { CreateTemporary, Write, Flush, Rename };
void FailStepForTesting(std::optional<TStep> step) noexcept;

}  // namespace AtomicFile

#endif
