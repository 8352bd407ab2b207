/*
 * Puts a Windows error code into words: the commonest file errors get fixed wording, and the rest
 * take FormatMessageA's text, trimmed and followed by the number.
 */
#include "service/sources/win32/SystemError.h"

#include <windows.h>

namespace RateService::Detail {

std::string SystemErrorWords(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    default:
      break;
  }
  char text[512] = "";
  // Inserts are ignored because no arguments are passed to fill them. A failed call returns 0,
  // which skips the trimming and leaves the number alone.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // The system's text ends with a full stop and a line end.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.' ||
                        text[length - 1] == ' '))
    --length;
  const std::string number = "error " + std::to_string(code);
  return length > 0 ? std::string(text, length) + " (" + number + ")" : number;
}

}  // namespace RateService::Detail
