#ifndef _WIN32
#error "the win32 backend builds for Windows only"
#endif

#include <windows.h>

#include <string>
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

namespace {

// The module path as the system holds it, in UTF-16.
std::wstring WideProgramFileName() {
  for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::wstring(buffer.data(), length);
  }
  return {};
}

// The text in the ANSI code page; false when a character has no form there
// (the system would put its default character in its place).
bool ToAnsi(const std::wstring& wide, std::string& ansi) {
  if (wide.empty()) return false;
  BOOL usedDefault = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  ansi.assign(static_cast<std::size_t>(size), '\0');
  usedDefault = FALSE;
  const int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                                          &ansi[0], size, nullptr, &usedDefault);
  return written == size && !usedDefault;
}

std::wstring ShortPathName(const std::wstring& path) {
  DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size);
  const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), size);
  if (length == 0 || length >= size) return {};
  return std::wstring(buffer.data(), length);
}

}  // namespace

std::vector<std::string> ProgramFileNames() {
  std::vector<std::string> forms;
  const std::wstring wide = WideProgramFileName();
  if (wide.empty()) return forms;
  std::string ansi;
  if (ToAnsi(wide, ansi)) forms.push_back(ansi);
  const std::wstring shortForm = ShortPathName(wide);
  if (!shortForm.empty() && shortForm != wide && ToAnsi(shortForm, ansi)) forms.push_back(ansi);
  return forms;
}
