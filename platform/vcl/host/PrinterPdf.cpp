// The host's printer: an A4 printer of 600 dots per inch that writes each
// document as a PDF file, TARVO_PRINT_TO or else rate-report.pdf in the
// working directory. The canvas works in device units (1/600 inch) with its
// origin at the top left of the printable area, a quarter inch inside the
// page edge. Fonts come by name from the metric-compatible Liberation
// faces, so text measures as it would on a Windows printer.
#ifdef _WIN32
#error "host backend"
#endif

#include <cairo-pdf.h>
#include <cairo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/vcl/PrinterTesting.h"
#include "platform/vcl/Printers.h"

namespace {

constexpr double DeviceDpi = 600.0;
constexpr double PointsPerInch = 72.0;
// A4 is 210 x 297 mm; a driver reports whole device pixels.
constexpr double PageWidthInches = 210.0 / 25.4;
constexpr double PageHeightInches = 297.0 / 25.4;
constexpr int PageWidthUnits = int(PageWidthInches * DeviceDpi);    // 4960
constexpr int PageHeightUnits = int(PageHeightInches * DeviceDpi);  // 7015
constexpr int MarginUnits = int(DeviceDpi / 4);

std::vector<TPrintedText> Printed;

const char* FaceFor(const std::string& fontName) {
  if (fontName == "Times New Roman") return "Liberation Serif";
  if (fontName == "Courier New") return "Liberation Mono";
  if (fontName == "Arial") return "Liberation Sans";
  return fontName.c_str();
}

// Texts are Windows-1252; cairo takes UTF-8.
std::string Utf8FromAnsi(const std::string& text) {
  // 0x80 to 0x9F, where Windows-1252 differs from Latin-1 (0 = unassigned).
  static const uint16_t High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (unsigned char c : text) {
    unsigned code = c;
    if (c >= 0x80 && c <= 0x9F) code = High[c - 0x80] ? High[c - 0x80] : '?';
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// The font of the canvas on a cairo context in device units. Unhinted
// metrics, so that a width measured anywhere is the width drawn in the PDF.
void ApplyFont(cairo_t* cr, const TFont& font) {
  cairo_select_font_face(cr, FaceFor(font.Name), CAIRO_FONT_SLANT_NORMAL,
                         font.Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font.Size * DeviceDpi / PointsPerInch);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

class TPdfCanvas : public TCanvas {
public:
  TPdfCanvas() {
    m_measureSurface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    m_measure = cairo_create(m_measureSurface);
  }
  ~TPdfCanvas() override {
    cairo_destroy(m_measure);
    cairo_surface_destroy(m_measureSurface);
  }

  TRect ClipRect() override { return {0, 0, PageWidthUnits - 2 * MarginUnits, PageHeightUnits - 2 * MarginUnits}; }

  void TextOut(int x, int y, const std::string& text) override {
    if (!m_page) throw EPrinter("Printer is not currently printing");
    ApplyFont(m_page, Font);
    const std::string utf8 = Utf8FromAnsi(text);
    cairo_font_extents_t extents;
    cairo_font_extents(m_page, &extents);
    cairo_move_to(m_page, x, y + extents.ascent);
    cairo_show_text(m_page, utf8.c_str());
    Record({m_pageNumber, x, y, Font, text});
  }

  int TextWidth(const std::string& text) override {
    cairo_t* cr = m_page ? m_page : m_measure;
    ApplyFont(cr, Font);
    const std::string utf8 = Utf8FromAnsi(text);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    return int(std::lround(extents.x_advance));
  }

  // The document's context, already in device units with the origin at the
  // printable area, or null between documents.
  // A new document starts a new record; the last one's stays readable.
  void Attach(cairo_t* page, const char* recordPath) {
    m_page = page;
    m_pageNumber = 1;
    m_record.close();
    if (!page) return;
    Printed.clear();
    if (recordPath && *recordPath) m_record.open(recordPath, std::ios::out | std::ios::trunc);
  }
  void NextPage() { ++m_pageNumber; }

private:
  void Record(const TPrintedText& printed) {
    Printed.push_back(printed);
    if (m_record.is_open())
      m_record << printed.Page << '\t' << printed.X << '\t' << printed.Y << '\t' << printed.Font.Name << '\t'
               << printed.Font.Size << '\t' << (printed.Font.Bold ? "bold" : "regular") << '\t' << printed.Text
               << '\n'
               << std::flush;
  }

  cairo_surface_t* m_measureSurface;
  cairo_t* m_measure;
  cairo_t* m_page = nullptr;
  int m_pageNumber = 0;
  std::ofstream m_record;
};

// Streams the document into the replacement of the target file, which takes
// its place when the document ends, so that a failed job never leaves half
// a report behind.
class TPdfPrinter : public TPrinter {
public:
  ~TPdfPrinter() override { Abandon(); }

  void BeginDoc() override {
    Abandon();
    const char* target = std::getenv("TARVO_PRINT_TO");
    m_path = target && *target ? target : "rate-report.pdf";
    m_writeError.clear();
    AtomicFile::RemoveStaleTemporaries(m_path);
    if (const TResult<void> begun = m_file.Begin(m_path, AtomicFile::TNewFile::Shared); !begun)
      Fail("cannot write " + begun.Message());
    m_surface = cairo_pdf_surface_create_for_stream(&TPdfPrinter::WriteOut, this, PageWidthInches * PointsPerInch,
                                                    PageHeightInches * PointsPerInch);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
      const std::string reason = cairo_status_to_string(cairo_surface_status(m_surface));
      cairo_surface_destroy(m_surface);
      m_surface = nullptr;
      m_file.Abandon();
      Fail("cannot write " + m_path + ": " + reason);
    }
    m_cr = cairo_create(m_surface);
    cairo_scale(m_cr, PointsPerInch / DeviceDpi, PointsPerInch / DeviceDpi);
    cairo_translate(m_cr, MarginUnits, MarginUnits);
    cairo_set_source_rgb(m_cr, 0, 0, 0);
    m_canvas.Attach(m_cr, std::getenv("TARVO_PRINT_RECORD"));
  }

  void NewPage() override {
    RequirePrinting();
    cairo_show_page(m_cr);
    m_canvas.NextPage();
  }

  void EndDoc() override {
    RequirePrinting();
    cairo_show_page(m_cr);
    const cairo_status_t drawn = cairo_status(m_cr);
    cairo_destroy(m_cr);
    m_cr = nullptr;
    cairo_surface_finish(m_surface);
    const cairo_status_t written = cairo_surface_status(m_surface);
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    m_canvas.Attach(nullptr, nullptr);
    std::string error = m_writeError;
    if (drawn == CAIRO_STATUS_SUCCESS && written == CAIRO_STATUS_SUCCESS && m_writeError.empty()) {
      const TResult<void> committed = m_file.Commit();
      if (committed) return;
      error = committed.Message();
    }
    m_file.Abandon();
    Fail(error.empty() ? "cannot write " + m_path : "cannot write " + error);
  }

  TCanvas* Canvas() override { return &m_canvas; }

private:
  // A job that cannot go on: said on standard error, then thrown.
  [[noreturn]] void Fail(const std::string& reason) const {
    std::fprintf(stderr, "Printer: %s\n", reason.c_str());
    std::fflush(stderr);
    throw EPrinter("Printer: " + reason);
  }

  void RequirePrinting() const {
    if (!m_cr) throw EPrinter("Printing not in progress");
  }

  // Drops a document that was begun and never ended.
  void Abandon() {
    if (!m_cr) return;
    m_canvas.Attach(nullptr, nullptr);
    cairo_destroy(m_cr);
    m_cr = nullptr;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    m_file.Abandon();
  }

  // cairo's output: into the replacement file; the first failure is kept.
  static cairo_status_t WriteOut(void* closure, const unsigned char* data, unsigned int length) {
    auto* printer = static_cast<TPdfPrinter*>(closure);
    if (!printer->m_writeError.empty()) return CAIRO_STATUS_WRITE_ERROR;
    const TResult<void> wrote = printer->m_file.Write(data, length);
    if (wrote) return CAIRO_STATUS_SUCCESS;
    printer->m_writeError = wrote.Message().empty() ? std::string("write failed") : wrote.Message();
    return CAIRO_STATUS_WRITE_ERROR;
  }

  TPdfCanvas m_canvas;
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cr = nullptr;
  std::string m_path;
  AtomicFile::TReplacement m_file;
  std::string m_writeError;
};

}  // namespace

TPrinter* Printer() {
  static TPdfPrinter printer;
  return &printer;
}

const std::vector<TPrintedText>& PrintedTexts() { return Printed; }
