// The host's printer and print dialog: a real PDF, read back with poppler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ReportFixture.h"

namespace {

// Runs the host's print dialog and printer for real and checks them from outside, with pdftotext
// and pdftoppm reading the PDF back. Environment variables steer the dialog's answer, the target
// file and the text record; they belong to the whole process, so a test that sets one unsets it
// again. Files go to the folder in TARVO_TEST_TMP, or to the current one if that is unset or
// empty. The first tests probe dialog and printer alone, while PdfReportTest prints through the
// form.
std::string TestDir() {
  const char* dir = std::getenv("TARVO_TEST_TMP");
  const std::string path = dir && *dir ? dir : ".";
  std::system(("mkdir -p '" + path + "'").c_str());
  return path;
}

// Collects standard output and ignores the exit status. A command that cannot run gives an empty
// text, which the caller's search then reports as a missing string.
std::string ReadCommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

TEST(HostPrintDialog, IsAnsweredByTheSetting) {
  // Among the refused answers "3-2" is reversed, "0-2" and "2-5" leave the offered 1 to 4, "2-"
  // lacks its end and "yes" is no known word. Each acts like a cancel and leaves the range and
  // pages as offered.
  const struct {
    const char* Setting;  // null: unset
    bool Confirmed;
    TPrintRange Range;
    int From, To;
  } cases[] = {
      {nullptr, true, TPrintRange::prAllPages, 1, 4},  {"all", true, TPrintRange::prAllPages, 1, 4},
      {"2-3", true, TPrintRange::prPageNums, 2, 3},    {"3-2", false, TPrintRange::prAllPages, 1, 4},
      {"cancel", false, TPrintRange::prAllPages, 1, 4}, {"0-2", false, TPrintRange::prAllPages, 1, 4},
      {"2-5", false, TPrintRange::prAllPages, 1, 4},   {"2-", false, TPrintRange::prAllPages, 1, 4},
      {"yes", false, TPrintRange::prAllPages, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting ? c.Setting : "(unset)");
    if (c.Setting)
      setenv("TARVO_PRINT_DIALOG", c.Setting, 1);
    else
      unsetenv("TARVO_PRINT_DIALOG");
    // Execute writes its answer into the dialog's own fields, so each case needs a new one.
    TPrintDialog dialog(nullptr);
    dialog.Options = poPageNums;
    dialog.MinPage = dialog.FromPage = 1;
    dialog.MaxPage = dialog.ToPage = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dialog.Execute(), c.Confirmed);
    const std::string said = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only there, so this tests for a prefix and
    // lets more text follow.
    EXPECT_EQ(said.rfind("Print dialog: pages 1-4 offered, answered " +
                             std::string(c.Setting ? c.Setting : "all"), 0),
              0u)
        << said;
    EXPECT_EQ(dialog.PrintRange, c.Range);
    EXPECT_EQ(dialog.FromPage, c.From);
    EXPECT_EQ(dialog.ToPage, c.To);
  }
  unsetenv("TARVO_PRINT_DIALOG");
}

// Liberation Sans and Serif share Arial's and Times New Roman's advance
// widths: in units of 1/2048 em, "N" is 1479 wide and "_" 1024 in Times.
TEST(PdfPrinter, MeasuresWithArialMetricsAtSixHundredDpi) {
  TCanvas* canvas = Printer()->Canvas();
  const TRect clip = canvas->ClipRect();
  EXPECT_EQ(clip.Left, 0);
  EXPECT_EQ(clip.Top, 0);
  // At 600 dots per inch A4 is 4960 by 7015 dots, and two margins of 150 dots take 300 off each
  // side length, leaving 4660 by 6715.
  EXPECT_EQ(clip.Right, 4960 - 300);   // A4 less a quarter inch each side
  EXPECT_EQ(clip.Bottom, 7015 - 300);
  // A point is 1/72 inch, so 10 points are 83.33 dots. An Arial "N" then measures 1479 * 83.33 /
  // 2048 = 60.18, rounded to 60.
  const double em10 = 10 * 600.0 / 72;
  canvas->Font = TFont{"Arial", 10, false};
  EXPECT_EQ(canvas->TextWidth("N"), std::lround(1479 * em10 / 2048));
  EXPECT_EQ(canvas->TextWidth("NN"), std::lround(2 * 1479 * em10 / 2048));
  canvas->Font = TFont{"Times New Roman", 10, false};
  // The long line shows that the width is rounded once for the whole text: 76 * 41.67 gives 3167,
  // while rounding each character to 42 would give 3192.
  EXPECT_EQ(canvas->TextWidth(std::string(76, '_')), std::lround(76 * 1024 * em10 / 2048));
  canvas->Font = TFont{"Arial", 12, false};
  const int regular = canvas->TextWidth("Currency Rates");
  canvas->Font.Bold = true;
  EXPECT_GT(canvas->TextWidth("Currency Rates"), regular);
}

TEST(PdfPrinter, RefusesPagesOutsideADocumentAndUnwritableTargets) {
  // No document has been begun here, and new pages, ending and drawing all need one.
  EXPECT_THROW(Printer()->NewPage(), EPrinter);
  EXPECT_THROW(Printer()->EndDoc(), EPrinter);
  EXPECT_THROW(Printer()->Canvas()->TextOut(0, 0, "x"), EPrinter);
  // The folder does not exist and is not made for the caller, so the failure has to show at
  // BeginDoc, before anything is drawn.
  setenv("TARVO_PRINT_TO", (TestDir() + "/no-such-folder/report.pdf").c_str(), 1);
  EXPECT_THROW(Printer()->BeginDoc(), EPrinter);
  unsetenv("TARVO_PRINT_TO");
}

class PdfReportTest : public ReportFixture {
protected:
  void SetUp() override {
    ReportFixture::SetUp();
    UsePlatformPrinter = true;  // the real PDF printer
    m_pdf = TestDir() + "/report.pdf";
    m_record = TestDir() + "/report.txt";
    // Removes the PDF of an earlier test, so that FileExists speaks of this test's printing alone.
    std::remove(m_pdf.c_str());
    setenv("TARVO_PRINT_TO", m_pdf.c_str(), 1);
    setenv("TARVO_PRINT_RECORD", m_record.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TARVO_PRINT_TO");
    unsetenv("TARVO_PRINT_RECORD");
    ReportFixture::TearDown();
  }
  std::string m_pdf, m_record;
};

// Prints 51 real currencies against the U.S. dollar, then reads the PDF's
// text in reading order. Page 1 is also left as a PNG for a person to look at.
TEST_F(PdfReportTest, WritesTheReportAsPdf) {
  // The rates run from 1.0 in steps of 0.125 up to 7.25. Divided by the basis rate of 1.25 set
  // below, the first two print as 0.80000 and 0.90000 and the last as 5.80000.
  for (int i = 0; i < 51; ++i) Select(i, 1.0 + i / 8.0);
  SetRate(154, 1.25, false);
  SetBasis(154);
  // The stamp prints as "Mar-5, 2003 (14:07)": the minute gets two digits and the 30 seconds are
  // dropped.
  WriteStamp(ControlRecord + UpdateStampOffset, PackStamp({2003, 3, 5, 14, 7, 30}));
  Form.PrintRateReport();
  ASSERT_TRUE(FileExists(m_pdf));
  // Looks for files that writing the report left beside it. The dot after "report.pdf" keeps the
  // report itself from matching.
  for (const auto& entry : std::filesystem::directory_iterator(TestDir()))
    EXPECT_EQ(entry.path().filename().string().rfind("report.pdf.", 0), std::string::npos)
        << "left beside the report: " << entry.path();

  const std::string text = ReadCommandOutput("pdftotext -layout '" + m_pdf + "' -");
  const std::vector<std::string> inOrder = {
      "Currency Rates",
      "Updated: Mar-5, 2003 (14:07)",
      "Source: Tarvo for Palm, v.3.01 by Quenlis (",
      "Currency Basis: USD",
      "N",
      "Currency",
      "Symbol",
      "Exchange Rate",
      std::string(76, '_'),
      "1.",
      "Afghanistan Afghani",
      "AFA",
      "0.80000",
      "2.",
      "Albanian Lek",
      "ALL",
      "0.90000",
      "50.",
      "Falkland Islands Pound",
      "FKP",
      "Please note: Only selected currencies are printed. To select more currencies, please, go to "
      "Menu/Currency/Rates.",
      "Page 2",
      "51.",
      "Fiji Dollar",
      "FJD",
      "5.80000",
  };
  // Each search starts behind the previous hit, so the texts have to follow in this order, and a
  // short one such as "N" cannot match inside an earlier text. Other text may stand between them.
  std::size_t at = 0;
  for (const std::string& wanted : inOrder) {
    const std::size_t found = text.find(wanted, at);
    ASSERT_NE(found, std::string::npos) << "\"" << wanted << "\" after offset " << at << " in:\n" << text;
    at = found + wanted.size();
  }
  EXPECT_THAT(text, ::testing::HasSubstr("\f"));  // two pages

  // One record line per text drawn, the same as the in-process record.
  std::ifstream record(m_record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(record, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), PrintedTexts().size());
  // The fields of a record line are separated by tabs. The page number comes first, and the line
  // goes on to font, size, weight and text.
  EXPECT_EQ(lines.front().substr(0, 2), "1\t");
  EXPECT_THAT(lines.front(), ::testing::HasSubstr("\tArial\t12\tbold\tCurrency Rates"));
  EXPECT_EQ(PrintedTexts().back().Page, 2);

  const std::string png = TestDir() + "/report-page";
  // With -singlefile the picture's name gets no page number, so it is exactly report-page.png.
  EXPECT_EQ(std::system(("pdftoppm -png -r 100 -f 1 -l 1 -singlefile '" + m_pdf + "' '" + png + "'").c_str()), 0);
  EXPECT_TRUE(FileExists(png + ".png"));
}

TEST_F(PdfReportTest, CancelledDialogWritesNoFile) {
  SelectFirst(3);
  UsePlatformDialog = true;
  setenv("TARVO_PRINT_DIALOG", "cancel", 1);
  testing::internal::CaptureStderr();
  Form.PrintRateReport();
  // Three currencies fit on one page, so the dialog offers pages 1-1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Print dialog: pages 1-1 offered, answered cancel\n");
  unsetenv("TARVO_PRINT_DIALOG");
  // Counts only because SetUp removed an older PDF of the same name.
  EXPECT_FALSE(FileExists(m_pdf));
}

}  // namespace
