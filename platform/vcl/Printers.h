// Printing: the print dialog, the application's printer and its canvas.
#ifndef TARVOPALM_VCL_PRINTERS_H
#define TARVOPALM_VCL_PRINTERS_H

#include <cstdint>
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

// Device units; the origin is the top left of the printable area.
class TCanvas {
public:
  virtual ~TCanvas() = default;
  TFont Font;
  virtual TRect ClipRect() = 0;
  // (x, y) is the top left of the text.
  virtual void TextOut(int x, int y, const std::string& text) = 0;
  virtual int TextWidth(const std::string& text) = 0;
};

class TPrinter {
public:
  virtual ~TPrinter() = default;
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  virtual TCanvas* Canvas() = 0;
};

// The application's printer object: the one chosen in the last print dialog.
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
  TPrintRange PrintRange = TPrintRange::prAllPages;
  // Modal; true when the user confirmed.
  bool Execute();
};

#endif
