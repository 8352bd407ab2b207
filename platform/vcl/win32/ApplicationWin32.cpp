#ifndef _WIN32
#error "the win32 backend builds for Windows only"
#endif

#include <windows.h>

#include <vector>

#include "platform/vcl/Application.h"

const char PathDelimiter = '\\';

std::string ProgramFileName() {
  // GetModuleFileNameA truncates silently, filling the buffer exactly, so
  // grow until the path leaves room to spare.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<char> buffer(size);
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::string(buffer.data(), length);
  }
  return {};
}
