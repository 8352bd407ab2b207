// GDI's metrics of the report's fonts at the resolutions of common
// printers, on an A4 sheet less a quarter inch each side (the printable
// area of the host's printer): the text widths GetTextExtentPoint32 gives
// for the font the Windows canvas makes at that resolution.
#include <windows.h>

#include <cmath>

#include "support/NameColumn.h"

namespace {

int GdiWidth(int dpi, const TFont& font, const std::string& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  // As the canvas makes it on a printer whose LOGPIXELSY is dpi.
  HFONT handle = CreateFontA(-MulDiv(font.Size, dpi, 72), 0, 0, 0, font.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                             FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
  HGDIOBJ previous = SelectObject(dc, handle);
  SIZE size{};
  GetTextExtentPoint32A(dc, text.data(), int(text.size()), &size);
  SelectObject(dc, previous);
  DeleteObject(handle);
  DeleteDC(dc);
  return size.cx;
}

}  // namespace

std::vector<TMeasuringSheet> MeasuringSheets() {
  std::vector<TMeasuringSheet> sheets;
  for (int dpi : {300, 600}) {
    // A4 is 4960 x 7015 dots at 600 dpi.
    const int width = int(std::lround(4960.0 * dpi / 600)) - dpi / 2;
    const int height = int(std::lround(7015.0 * dpi / 600)) - dpi / 2;
    sheets.push_back({"GDI, " + std::to_string(dpi) + " dpi", TRect{0, 0, width, height},
                      [dpi](const TFont& font, const std::string& text) { return GdiWidth(dpi, font, text); }});
  }
  return sheets;
}
