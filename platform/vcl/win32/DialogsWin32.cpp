#ifndef _WIN32
#error "the win32 backend builds for Windows only"
#endif

#include <windows.h>

#include "platform/vcl/DialogsBackend.h"

namespace DialogsBackend {

TMsgAnswer Show(const std::string& caption, const std::string& text, TMsgIcon icon, TMsgButtons buttons) {
  UINT style = buttons == TMsgButtons::YesNo ? MB_YESNO : MB_OK;
  switch (icon) {
    case TMsgIcon::Information: style |= MB_ICONINFORMATION; break;
    case TMsgIcon::Question: style |= MB_ICONQUESTION; break;
    case TMsgIcon::Warning: style |= MB_ICONWARNING; break;
    case TMsgIcon::Error: style |= MB_ICONERROR; break;
  }
  switch (MessageBoxA(nullptr, text.c_str(), caption.c_str(), style)) {
    case IDYES: return TMsgAnswer::Yes;
    case IDOK: return TMsgAnswer::Ok;
    default: return buttons == TMsgButtons::Ok ? TMsgAnswer::Ok : TMsgAnswer::No;
  }
}

// Straight to the handle, bytes as they are: a program without a console
// has standard output only when whoever started it gave it one (a pipe, a
// file), and then the texts' own CR LF must not be doubled.
void Write(const std::string& caption, const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::string box = caption + "\r\n" + text;
  if (text.empty() || text.back() != '\n') box += "\r\n";
  DWORD written = 0;
  for (std::size_t done = 0; done < box.size(); done += written) {
    if (!WriteFile(out, box.data() + done, static_cast<DWORD>(box.size() - done), &written, nullptr) || written == 0)
      return;
  }
}

}  // namespace DialogsBackend
