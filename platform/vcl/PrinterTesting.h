// What the printing layer's backends show of themselves to tests: what the
// PDF printer drew, and a canvas over a device context of the caller's.
#ifndef TARVOPALM_VCL_PRINTERTESTING_H
#define TARVOPALM_VCL_PRINTERTESTING_H

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Printers.h"

// One text as a canvas drew it.
struct TPrintedText {
  int Page = 0;  // 1-based page of the document
  int X = 0, Y = 0;
  TFont Font;
  std::string Text;
};

// Host backend: every text that the PDF printer drew in its current or last
// document, in drawing order. When TARVO_PRINT_RECORD names a file, the
// printer also writes each of them there as it draws it, one line per text:
// page, x, y, font name, size, "bold" or "regular", text, separated by tabs.
const std::vector<TPrintedText>& PrintedTexts();

// Win32 backend: a canvas drawing on a device context (an HDC) that the
// caller owns, such as a memory device context with a bitmap selected.
std::unique_ptr<TCanvas> NewDeviceContextCanvas(void* deviceContext);

#endif
