// Windows files for the atomic replacement.
#ifndef _WIN32
#error "This is the Windows backend; other builds take host/."
#endif
#include <windows.h>

#include <algorithm>

#include "platform/hotsync/FileReplace.h"

namespace PalmDb::FileBackend {
namespace {

// Supplies the Windows steps for replacing a file: write the bytes to a newly created file and
// flush them, then move it over the target. Failures carry the numeric system error in their text,
// while removal ignores them. A file whose write failed stays on disk until the caller removes it.
std::string LastError() { return "error " + std::to_string(GetLastError()); }

}  // namespace

bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, bool& exists, std::string& error) {
  exists = false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    exists = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
    error = "cannot create " + path + ": " + LastError();
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so the size is capped at 1 MiB before the cast: 2,621,440
    // bytes go out as 1,048,576 twice and then 524,288.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      error = "cannot write " + path + ": " + LastError();
      CloseHandle(file);
      return false;
    }
    done += wrote;
  }
  // The data must be on disk before the rename makes it the file.
  if (!FlushFileBuffers(file)) {
    error = "cannot flush " + path + ": " + LastError();
    CloseHandle(file);
    return false;
  }
  CloseHandle(file);
  return true;
}

bool RenameOver(const std::string& from, const std::string& to, std::string& error) {
  // Without the replace flag an existing target would make the move fail; write-through holds the
  // return until the move is on disk.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = "cannot rename " + from + " to " + to + ": " + LastError();
  return false;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace PalmDb::FileBackend
