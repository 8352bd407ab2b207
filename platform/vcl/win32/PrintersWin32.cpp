// Printing on Windows: the common print dialog chooses the printer and
// hands over its device context, on which the canvas draws with GDI.
#ifndef _WIN32
#error "win32 backend"
#endif

#include <windows.h>
#include <cderr.h>
#include <commdlg.h>
// The canvas's own TextOut, not the ANSI/wide switch of the Windows headers.
#undef TextOut

#include <cstdio>
#include <memory>
#include <string>

#include "platform/vcl/PrinterTesting.h"
#include "platform/vcl/Printers.h"

namespace {

class TGdiCanvas : public TCanvas {
public:
  ~TGdiCanvas() override { Attach(nullptr); }

  // The device context to draw on, or null; the caller keeps owning it.
  void Attach(HDC dc) {
    if (m_dc && m_oldFont) SelectObject(m_dc, m_oldFont);
    if (m_font) DeleteObject(m_font);
    m_dc = dc;
    m_font = nullptr;
    m_oldFont = nullptr;
  }
  // A new page may come with the device context's defaults back.
  void PageStarted() { m_selected = false; }

  TRect ClipRect() override {
    RECT box;
    const int kind = GetClipBox(m_dc, &box);
    if (kind == ERROR || kind == NULLREGION)
      return {0, 0, GetDeviceCaps(m_dc, HORZRES), GetDeviceCaps(m_dc, VERTRES)};
    return {box.left, box.top, box.right, box.bottom};
  }

  void TextOut(int x, int y, const std::string& text) override {
    Realize();
    ::TextOutA(m_dc, x, y, text.data(), int(text.size()));
  }

  int TextWidth(const std::string& text) override {
    Realize();
    SIZE size{};
    GetTextExtentPoint32A(m_dc, text.data(), int(text.size()), &size);
    return size.cx;
  }

private:
  // Puts Font into the device context when it changed since last drawn.
  void Realize() {
    const bool same = m_font && m_realized.Name == Font.Name && m_realized.Size == Font.Size &&
                      m_realized.Bold == Font.Bold;
    if (!same) {
      HFONT font = CreateFontA(-MulDiv(Font.Size, GetDeviceCaps(m_dc, LOGPIXELSY), 72), 0, 0, 0,
                               Font.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, Font.Name.c_str());
      HGDIOBJ previous = SelectObject(m_dc, font);
      if (!m_oldFont) m_oldFont = previous;
      if (m_font) DeleteObject(m_font);
      m_font = font;
      m_realized = Font;
      m_selected = true;
    } else if (!m_selected) {
      SelectObject(m_dc, m_font);
      m_selected = true;
    }
    SetTextAlign(m_dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
    SetBkMode(m_dc, TRANSPARENT);
  }

  HDC m_dc = nullptr;
  HFONT m_font = nullptr;
  HGDIOBJ m_oldFont = nullptr;
  TFont m_realized;
  bool m_selected = false;
};

// The printer and settings chosen in the last confirmed dialog, kept so
// that the next dialog opens on them.
struct TChosenPrinter {
  HGLOBAL DevMode = nullptr;
  HGLOBAL DevNames = nullptr;
  // Released when the library is unloaded.
  ~TChosenPrinter() {
    if (DevMode) GlobalFree(DevMode);
    if (DevNames) GlobalFree(DevNames);
  }
};
TChosenPrinter Chosen;

class TGdiPrinter : public TPrinter {
public:
  ~TGdiPrinter() override {
    if (m_printing) AbortDoc(m_dc);
    m_canvas.Attach(nullptr);
    if (m_dc) DeleteDC(m_dc);
  }

  // Takes over a printer's device context.
  void UseDeviceContext(HDC dc) {
    if (m_printing) {
      AbortDoc(m_dc);
      m_printing = false;
    }
    m_canvas.Attach(nullptr);
    if (m_dc) DeleteDC(m_dc);
    m_dc = dc;
    m_canvas.Attach(dc);
  }

  void BeginDoc() override {
    RequireDeviceContext();
    // A job that a failure left open is abandoned, or no job could start
    // on this device context again.
    if (m_printing) {
      AbortDoc(m_dc);
      m_printing = false;
    }
    DOCINFOA doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = "";
    if (StartDocA(m_dc, &doc) <= 0) throw EPrinter("Printer: the print job could not be started");
    m_printing = true;
    StartPage(m_dc);
    m_canvas.PageStarted();
  }

  void NewPage() override {
    RequirePrinting();
    EndPage(m_dc);
    StartPage(m_dc);
    m_canvas.PageStarted();
  }

  void EndDoc() override {
    RequirePrinting();
    m_printing = false;
    EndPage(m_dc);
    if (::EndDoc(m_dc) <= 0) throw EPrinter("Printer: the print job could not be finished");
  }

  TCanvas* Canvas() override {
    RequireDeviceContext();
    return &m_canvas;
  }

private:
  // The default printer's, when no dialog has chosen one.
  void RequireDeviceContext() {
    if (m_dc) return;
    PRINTDLGA pd{};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
    if (!PrintDlgA(&pd) || !pd.hDC) throw EPrinter("There is no default printer currently selected");
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
    if (pd.hDevNames) GlobalFree(pd.hDevNames);
    UseDeviceContext(pd.hDC);
  }
  void RequirePrinting() const {
    if (!m_printing) throw EPrinter("Printing not in progress");
  }

  HDC m_dc = nullptr;
  bool m_printing = false;
  TGdiCanvas m_canvas;
};

TGdiPrinter& ApplicationPrinter() {
  static TGdiPrinter printer;
  return printer;
}

DWORD DialogFlags(const TPrintDialog& dialog) {
  DWORD flags = PD_RETURNDC | PD_USEDEVMODECOPIESANDCOLLATE;
  if (!(dialog.Options & poPageNums)) flags |= PD_NOPAGENUMS;
  if (!(dialog.Options & poSelection)) flags |= PD_NOSELECTION;
  if (!(dialog.Options & poPrintToFile)) flags |= PD_HIDEPRINTTOFILE;
  switch (dialog.PrintRange) {
    case TPrintRange::prAllPages: flags |= PD_ALLPAGES; break;
    case TPrintRange::prSelection: flags |= PD_SELECTION; break;
    case TPrintRange::prPageNums: flags |= PD_PAGENUMS; break;
  }
  return flags;
}

}  // namespace

bool TPrintDialog::Execute() {
  PRINTDLGA pd{};
  pd.lStructSize = sizeof pd;
  pd.hwndOwner = GetActiveWindow();
  pd.hDevMode = Chosen.DevMode;
  pd.hDevNames = Chosen.DevNames;
  pd.Flags = DialogFlags(*this);
  pd.nMinPage = WORD(MinPage);
  pd.nMaxPage = WORD(MaxPage);
  pd.nFromPage = WORD(FromPage);
  pd.nToPage = WORD(ToPage);
  pd.nCopies = 1;
  const BOOL confirmed = PrintDlgA(&pd);
  // The dialog may have replaced the settings it was given.
  Chosen.DevMode = pd.hDevMode;
  Chosen.DevNames = pd.hDevNames;
  if (!confirmed) {
    // Zero when the user cancelled; otherwise the dialog could not be
    // shown at all, most often for want of any printer.
    if (const DWORD error = CommDlgExtendedError()) {
      char text[80];
      std::snprintf(text, sizeof text, "Print dialog failed (error 0x%04lX)", (unsigned long)error);
      throw EPrinter(error == PDERR_NODEFAULTPRN ? "There is no default printer currently selected" : text);
    }
    return false;
  }
  PrintRange = (pd.Flags & PD_PAGENUMS)   ? TPrintRange::prPageNums
               : (pd.Flags & PD_SELECTION) ? TPrintRange::prSelection
                                           : TPrintRange::prAllPages;
  FromPage = pd.nFromPage;
  ToPage = pd.nToPage;
  ApplicationPrinter().UseDeviceContext(pd.hDC);
  return true;
}

TPrinter* Printer() {
  return &ApplicationPrinter();
}

std::unique_ptr<TCanvas> NewDeviceContextCanvas(void* deviceContext) {
  auto canvas = std::make_unique<TGdiCanvas>();
  canvas->Attach(static_cast<HDC>(deviceContext));
  return canvas;
}
