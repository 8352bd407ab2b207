// Bounded whole-file reading on Windows.
#ifndef _WIN32
#error "This is the Windows backend; other builds take host/."
#endif
#include <windows.h>

#include <algorithm>

#include "platform/base/FileRead.h"

namespace FileRead {
namespace {

// Checks the path, then the open handle, for something other than a disk file, compares the size
// with the limit, and reads in pieces until the end. Failures come back as a TReadError whose kind
// tells them apart, with the system's error number in the text where a call failed.
std::string ErrorText(DWORD code) { return "error " + std::to_string(code); }

}  // namespace

TResult<std::vector<uint8_t>, TReadError> ReadRegularFile(const std::string& path, uint64_t maxSize) {
  // Directories are refused before the open, since CreateFileA without backup semantics fails on
  // them and the caller would get CannotOpen instead of NotRegularFile.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return TReadError::Of(TReadError::NotRegularFile, "is a directory, not a regular file");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TReadError::Of(TReadError::CannotOpen, "cannot open: " + ErrorText(GetLastError()));
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return TReadError::Of(TReadError::NotRegularFile, "is a device or pipe, not a regular file");
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return TReadError::Of(TReadError::CannotOpen, "cannot examine: " + ErrorText(code));
  }
  const uint64_t length = static_cast<uint64_t>(size.QuadPart);
  if (length > maxSize) {
    CloseHandle(file);
    return TReadError::Of(TReadError::TooLarge, "is " + std::to_string(length) + " bytes", length);
  }
  // The spare byte reveals growth: for a 10-byte file the buffer holds 11, and if the 11th gets
  // filled the read is refused as changed. A file that shrank instead yields just the bytes that
  // were read.
  std::vector<uint8_t> data(static_cast<std::size_t>(length) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) break;
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!ReadFile(file, data.data() + done, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return TReadError::Of(TReadError::CannotRead, "cannot read: " + ErrorText(code));
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  if (done > length) return TReadError::Of(TReadError::CannotRead, "changed while it was read");
  data.resize(done);
  return data;
}

}  // namespace FileRead
