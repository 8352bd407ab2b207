// Printing: the print dialog, the application's printer and its canvas.
#ifndef TARVOPALM_VCL_PRINTERS_H
#define TARVOPALM_VCL_PRINTERS_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/vcl/Classes.h"

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TFont {
  std::string Name = "Arial";
  int Size = 10;  // points
  bool Bold = false;
};

// Works in device units with the origin at the top left of the printable
// area. Text is drawn and measured in whatever Font holds at the time of
// the call, on a transparent background.
class TCanvas {
public:
  virtual ~TCanvas() = default;
  TFont Font;
  virtual TRect ClipRect() = 0;
  // (x, y) is the top left of the text.
  virtual void TextOut(int x, int y, const std::string& text) = 0;
  virtual int TextWidth(const std::string& text) = 0;
};

// What the printing platform raises: no printer, a job that cannot be
// started or written.
class EPrinter : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TPrinter {
public:
  virtual ~TPrinter() = default;
  // Starts a job whose first page is ready for drawing.
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  virtual TCanvas* Canvas() = 0;
};

// The application's printer object: the one chosen in the last print
// dialog, else the system's default printer.
TPrinter* Printer();

enum TPrintDialogOption : uint32_t {
  poPrintToFile = 1u << 0,
  poPageNums = 1u << 1,
  poSelection = 1u << 2,
};

enum class TPrintRange { prAllPages, prSelection, prPageNums };

class TPrintDialog : public TComponent {
public:
  using TComponent::TComponent;
  uint32_t Options = 0;
  int MinPage = 0, MaxPage = 0, FromPage = 0, ToPage = 0;
  // Chosen in the dialog; also the choice it opens with.
  TPrintRange PrintRange = TPrintRange::prAllPages;
  // Modal; true when the user confirmed. On confirmation the printer that
  // the user chose becomes Printer(), and PrintRange, FromPage and ToPage
  // hold the user's choice.
  bool Execute();
};

// Where a form prints: the user at its print dialog and the printer it
// draws on. The platform's is the real dialog and Printer(); a test hands a
// form one of its own.
class TPrinting {
public:
  virtual ~TPrinting() = default;
  virtual bool Execute(TPrintDialog& dialog) = 0;
  virtual TPrinter* Printer() = 0;
};
TPrinting& PlatformPrinting();

#endif
