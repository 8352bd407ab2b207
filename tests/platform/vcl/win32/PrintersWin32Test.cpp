// The Windows canvas on a memory device context: what GDI really draws.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/vcl/PrinterTesting.h"
#include "support/ReportFixture.h"

namespace {

// A white 32-bit bitmap selected into a memory device context.
class TMemorySheet {
public:
  TMemorySheet(int width, int height) : Width(width), Height(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    Dc = CreateCompatibleDC(nullptr);
    // GDI draws into the same memory that m_pixels points to. At 32 bits a pixel the rows need no
    // padding, so pixel (x, y) is at y * Width + x.
    m_bitmap = CreateDIBSection(Dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_pixels), nullptr, 0);
    m_old = SelectObject(Dc, m_bitmap);
    Fill(0, 0, width, height, 0xFFFFFF);
  }
  ~TMemorySheet() {
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(Dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(Dc);
  }

  void Fill(int left, int top, int right, int bottom, uint32_t rgb) {
    // GDI may batch its drawing calls. Flushing before the memory is touched directly keeps
    // earlier drawing from landing on top of this fill; the readers below flush so that they see
    // finished drawing.
    GdiFlush();
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) m_pixels[y * Width + x] = rgb;
  }
  uint32_t Pixel(int x, int y) {
    GdiFlush();
    // The top byte is no part of a BI_RGB colour, so it is masked off before comparing.
    return m_pixels[y * Width + x] & 0xFFFFFF;
  }
  // The smallest rectangle holding every pixel that is not of the given colour.
  RECT InkBox(uint32_t paper = 0xFFFFFF) {
    GdiFlush();
    // Starts inside out, so a sheet without ink returns left = Width and right = -1, which the
    // tests catch with left < right. Right and bottom are exclusive: a single inked pixel at (3,
    // 5) gives {3, 5, 4, 6}.
    RECT box{Width, Height, -1, -1};
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        if ((m_pixels[y * Width + x] & 0xFFFFFF) != paper) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }

  const int Width, Height;
  HDC Dc;

private:
  HBITMAP m_bitmap;
  HGDIOBJ m_old;
  uint32_t* m_pixels = nullptr;
};

TEST(GdiCanvas, ClipRectIsTheDrawingSurface) {
  TMemorySheet sheet(640, 900);
  const auto canvas = NewDeviceContextCanvas(sheet.Dc);
  const TRect clip = canvas->ClipRect();
  EXPECT_EQ(clip.Left, 0);
  EXPECT_EQ(clip.Top, 0);
  EXPECT_EQ(clip.Right, 640);
  EXPECT_EQ(clip.Bottom, 900);
}

TEST(GdiCanvas, MeasuresInTheCurrentFont) {
  TMemorySheet sheet(64, 64);
  const auto canvas = NewDeviceContextCanvas(sheet.Dc);
  canvas->Font = TFont{"Arial", 10, false};
  const int ten = canvas->TextWidth("Currency Rates");
  EXPECT_GT(ten, 0);
  EXPECT_EQ(canvas->TextWidth(""), 0);
  canvas->Font.Size = 20;
  const int twenty = canvas->TextWidth("Currency Rates");
  // Twice the size should give about twice the width, but glyph widths are rounded to pixels, so
  // anything between 1.5 and 2.5 times passes.
  EXPECT_GT(twenty, ten * 3 / 2);
  EXPECT_LT(twenty, ten * 5 / 2);
  canvas->Font.Bold = true;
  EXPECT_GT(canvas->TextWidth("Currency Rates"), twenty);
}

TEST(GdiCanvas, DrawsTextBelowAndRightOfThePointOnATransparentBackground) {
  TMemorySheet sheet(400, 120);
  const uint32_t grey = 0x808080;
  // On grey paper a text background filled with white would count as ink and break the bounds
  // below.
  sheet.Fill(0, 0, 400, 120, grey);
  const auto canvas = NewDeviceContextCanvas(sheet.Dc);
  canvas->Font = TFont{"Arial", 12, true};
  const int width = canvas->TextWidth("Currency Rates");
  canvas->TextOut(50, 40, "Currency Rates");

  const RECT ink = sheet.InkBox(grey);
  ASSERT_LT(ink.left, ink.right) << "nothing drawn";
  // 12 pt at 96 dpi is 16 pixels of em; the cell reaches a little further.
  EXPECT_GE(ink.top, 40);
  EXPECT_LE(ink.top, 40 + 6);
  EXPECT_LE(ink.bottom, 40 + 24);
  EXPECT_GE(ink.left, 50);
  EXPECT_LE(ink.left, 50 + 4);
  EXPECT_LE(ink.right, 50 + width + 1);
  EXPECT_GE(ink.right, 50 + width - 6);
  // Above the letters, inside the text's cell, the grey paper shows through.
  EXPECT_EQ(sheet.Pixel(50, 40), grey);
  EXPECT_EQ(sheet.Pixel(50 + width - 1, 40), grey);
}

class GdiReportTest : public ReportFixture {};

TEST_F(GdiReportTest, DrawsAReportPageInsideTheSheet) {
  // A4 at 100 dots per inch: 827 x 1169.
  TMemorySheet sheet(827, 1169);
  const auto canvas = NewDeviceContextCanvas(sheet.Dc);
  SelectFirst(50);
  Form.DrawReportPage(canvas.get(), 0);
  // Integer division: 1169 / 70 is 16. The title's ink must therefore start between 32 and 40, and
  // the lowest ink must end between 1056 and 1072.
  const int u = 1169 / 70;
  const RECT ink = sheet.InkBox();
  ASSERT_LT(ink.left, ink.right) << "nothing drawn";
  EXPECT_GE(ink.top, 2 * u);            // the title's row
  EXPECT_LE(ink.top, 2 * u + u / 2);
  EXPECT_LE(ink.bottom, 67 * u);        // the note's row and no further
  EXPECT_GE(ink.bottom, 66 * u);
  EXPECT_GT(ink.left, 0);
  EXPECT_LT(ink.right, 827);
}

}  // namespace
