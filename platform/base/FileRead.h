// Reading a whole file from the user's disk, bounded: only a regular file
// is read (a FIFO would block, a device never end), and only one no larger
// than the reader's limit, refused before any byte is read.
#ifndef TARVOPALM_FILEREAD_H
#define TARVOPALM_FILEREAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace FileRead {

struct TReadResult {
  enum TStatus { Read, CannotOpen, NotRegularFile, TooLarge, CannotRead } Status = Read;
  uint64_t Size = 0;   // the file's size, when known
  std::string Reason;  // what went wrong, without the path
};

TReadResult ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& bytes);

}  // namespace FileRead

#endif
