// Reading a whole file from the user's disk, bounded: only a regular file
// is read (a FIFO would block, a device never end), and only one no larger
// than the reader's limit, refused before any byte is read.
#ifndef TARVOPALM_FILEREAD_H
#define TARVOPALM_FILEREAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace FileRead {

// Message says what went wrong, without the path.
struct TReadError : TError {
  enum TKind { CannotOpen, NotRegularFile, TooLarge, CannotRead } Kind = CannotOpen;
  uint64_t Size = 0;  // the file's size, when known

  static TReadError Of(TKind kind, std::string reason, uint64_t size = 0) {
    TReadError error;
    error.Message = std::move(reason);
    error.Kind = kind;
    error.Size = size;
    return error;
  }
};

TResult<std::vector<uint8_t>, TReadError> ReadRegularFile(const std::string& path, uint64_t maxSize);

// Whether path names a regular file that this program can open for reading
// (nothing of it is read: a file of any bytes at all is "too large").
inline bool IsReadableRegularFile(const std::string& path) {
  const auto read = ReadRegularFile(path, 0);
  return read || read.Error().Kind == TReadError::TooLarge;
}

}  // namespace FileRead

#endif
