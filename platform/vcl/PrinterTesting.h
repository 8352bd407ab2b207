// Seams of the printing layer for tests: a printer put in place of the
// application's printer, a print dialog answered by code, and what the
// printers draw.
#ifndef TARVOPALM_VCL_PRINTERTESTING_H
#define TARVOPALM_VCL_PRINTERTESTING_H

#include <functional>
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

// Answers a shown print dialog in place of its user: may change the
// dialog's PrintRange, FromPage and ToPage; returns what Execute returns.
using TPrintDialogAnswer = std::function<bool(TPrintDialog& dialog)>;

namespace PrinterTesting {
inline TPrinter* SubstitutePrinter = nullptr;
inline TPrintDialogAnswer DialogAnswer;
}  // namespace PrinterTesting

// While set (non-null), Printer() returns this printer.
inline void SetPrinterForTesting(TPrinter* printer) { PrinterTesting::SubstitutePrinter = printer; }
// While set (non-empty), TPrintDialog::Execute asks this answer and shows nothing.
inline void SetPrintDialogForTesting(TPrintDialogAnswer answer) {
  PrinterTesting::DialogAnswer = std::move(answer);
}

// Host backend: every text that the PDF printer drew in its current or last
// document, in drawing order. When TARVO_PRINT_RECORD names a file, the
// printer also writes each of them there as it draws it, one line per text:
// page, x, y, font name, size, "bold" or "regular", text, separated by tabs.
const std::vector<TPrintedText>& PrintedTexts();

// Win32 backend: a canvas drawing on a device context (an HDC) that the
// caller owns, such as a memory device context with a bitmap selected.
std::unique_ptr<TCanvas> NewDeviceContextCanvas(void* deviceContext);

#endif
