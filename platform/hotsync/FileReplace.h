// Whole-file reading and atomic replacement, for the database files.
#ifndef TARVOPALM_FILEREPLACE_H
#define TARVOPALM_FILEREPLACE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PalmDb {

// Error messages name the path.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes bytes to a new temporary file beside path, forces it to disk and
// renames it over path. On failure path is untouched and no temporary file
// is left behind.
bool ReplaceFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// The steps of a replacement, so that a test can make one of them fail the
// way the disk would (full, vanished directory) even where permissions do
// not stop the process.
enum class TReplaceStep { CreateTemporary, Write, Rename };
void FailReplaceStepForTesting(std::optional<TReplaceStep> step);

namespace FileBackend {
// Creates path, failing if it exists, writes bytes and flushes them to disk.
// On failure the half-written file may remain; the caller removes it.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, bool& exists, std::string& error);
// Renames from over to in one step, replacing to.
bool RenameOver(const std::string& from, const std::string& to, std::string& error);
void RemoveFile(const std::string& path);
}  // namespace FileBackend

}  // namespace PalmDb

#endif
