#ifdef _WIN32
#error "the host backend builds for POSIX systems only"
#endif

#include <unistd.h>

#include <vector>

#include "platform/vcl/Application.h"

const char PathDelimiter = '/';

// File names are bytes here: the path is its only form.
std::vector<std::string> ProgramFileNames() {
  std::string path = ProgramFileName();
  if (path.empty()) return {};
  return {path};
}

// Nothing to do: the C++ runtime here is a shared library of its own, which
// the library's unloading does not touch, and the system keeps a library
// that holds unique C++ symbols (as every user of the standard library
// does) loaded anyway.
void KeepThisLibraryLoaded() noexcept {}

std::string ProgramFileName() {
  // readlink does not say whether it truncated, so grow until it fits.
  for (size_t size = 256; size <= 65536; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
  }
  return {};
}
