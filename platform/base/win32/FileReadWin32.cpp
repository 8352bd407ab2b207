// Bounded whole-file reading on Windows.
#ifndef _WIN32
#error "This is the Windows backend; other builds take host/."
#endif
#include <windows.h>

#include <algorithm>

#include "platform/base/FileRead.h"

namespace FileRead {
namespace {

TReadResult Failed(TReadResult::TStatus status, const std::string& reason, uint64_t size = 0) {
  TReadResult result;
  result.Status = status;
  result.Reason = reason;
  result.Size = size;
  return result;
}

std::string ErrorText(DWORD code) { return "error " + std::to_string(code); }

}  // namespace

TReadResult ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& bytes) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Failed(TReadResult::NotRegularFile, "is a directory, not a regular file");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(TReadResult::CannotOpen, "cannot open: " + ErrorText(GetLastError()));
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Failed(TReadResult::NotRegularFile, "is a device or pipe, not a regular file");
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return Failed(TReadResult::CannotOpen, "cannot examine: " + ErrorText(code));
  }
  const uint64_t length = static_cast<uint64_t>(size.QuadPart);
  if (length > maxSize) {
    CloseHandle(file);
    return Failed(TReadResult::TooLarge, "is " + std::to_string(length) + " bytes", length);
  }
  std::vector<uint8_t> data(static_cast<std::size_t>(length) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) break;
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!ReadFile(file, data.data() + done, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return Failed(TReadResult::CannotRead, "cannot read: " + ErrorText(code));
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  if (done > length) return Failed(TReadResult::CannotRead, "changed while it was read");
  data.resize(done);
  bytes = std::move(data);
  TReadResult result;
  result.Size = done;
  return result;
}

}  // namespace FileRead
