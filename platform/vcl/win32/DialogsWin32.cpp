#ifndef _WIN32
#error "the win32 backend builds for Windows only"
#endif

#include <windows.h>

#include "platform/vcl/Dialogs.h"

TMsgAnswer ShowMessageBox(const std::string& caption, const std::string& text, TMsgIcon icon,
                          TMsgButtons buttons) {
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
