// What a program knows about itself.
#ifndef TARVOPALM_VCL_APPLICATION_H
#define TARVOPALM_VCL_APPLICATION_H

#include <string>
#include <vector>

// The character that separates directories in this system's file paths.
extern const char PathDelimiter;

// The full file path of the running program; empty if the system cannot
// tell it.
std::string ProgramFileName();

// The forms of the running program's full file path that the system's ANSI
// functions take, best first: the path itself when every character of it
// has a form in the ANSI code page, then its short (8.3) form when the
// system has one and it differs. Empty when there is neither.
std::vector<std::string> ProgramFileNames();

// Keeps the library this code is linked into loaded until the process
// ends, where the system's C++ runtime linked into it sets itself up anew
// at every load and gives nothing of that back when it is unloaded. A later
// load of the library then gets the loaded image as it stands: nothing of
// the library is set up again. Elsewhere it does nothing.
void KeepThisLibraryLoaded() noexcept;

// fileName with everything after its last PathDelimiter removed: its
// directory with the trailing delimiter, or "" when it names no directory.
inline std::string ExtractFilePath(const std::string& fileName) {
  const size_t last = fileName.rfind(PathDelimiter);
  return last == std::string::npos ? std::string() : fileName.substr(0, last + 1);
}

#endif
