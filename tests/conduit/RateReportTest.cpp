/*
 * Prints the rate report on a recording printer behind a scripted print dialog, then checks which
 * texts came out, on which page, at which position and in which font. A test arranges rates,
 * selection and basis, may replace Answer to act as the user, calls Form.PrintRateReport and reads
 * the result back through helpers such as Find, RowNumbers and RateOfRow. These steps share the
 * fixture's state, so a test that prints several times calls Reset between runs. The tests of
 * CenterText and UpdatedText at the end skip the report and call those functions directly.
 */
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "conduit/RateReport.h"
#include "support/ReportFixture.h"

namespace {

const std::string Rule(76, '_');
const char* const NoteText =
    "Please note: Only selected currencies are printed. To select more currencies, please, go to "
    "Menu/Currency/Rates.";

class RateReportTest : public ReportFixture {
protected:
  // Prints one selected rate against an unselected basis; gives its row's rate column.
  std::string PrintRelative(double rate, double basis) {
    // Called repeatedly within one test, so the earlier run has to be cleared first. Entry 9
    // carries the basis rate but stays unselected, which leaves entry 0 as the sole listed row,
    // numbered "1.".
    Reset();
    SetRate(9, basis, false);
    SetBasis(9);
    Select(0, rate);
    Form.PrintRateReport();
    return RateOfRow(1, "1.");
  }
};

// Both counters must stay at zero: the report gives up before it asks for pages, so no dialog
// appears for a report that cannot be computed.
TEST_F(RateReportTest, NothingHappensWithoutSomethingToPrintAgainst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The 166 entries run from 0 to 165, so index 166 is one past the last. 1280 is 0x0500, stored
  // as 00 05; read with its bytes the other way round it would be 5, one of the ten selected
  // entries, and the report would print.
  const struct {
    const char* Name;
    std::function<void()> Arrange;
  } cases[] = {
      {"no selected entry", [] { for (int i = 0; i < CurrencyCount; ++i) SetRate(i, 1.0, false); }},
      {"basis rate zero", [] { SelectFirst(10); SetBasis(20); }},
      {"basis rate not a number", [nan] { SelectFirst(10); SetRate(20, nan, false); SetBasis(20); }},
      {"basis index 166", [] { SelectFirst(10); SetBasis(166); }},
      {"basis index stored 00 05", [] { SelectFirst(10); SetBasis(1280); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the selection of the case before. The zero-rate case sets no rate for entry 20 itself
    // and relies on this state.
    Reset();
    c.Arrange();
    Form.PrintRateReport();
    EXPECT_EQ(DialogShown, 0);
    EXPECT_EQ(RecordingPrinter.Begun, 0);
  }
}

TEST_F(RateReportTest, DialogOffersAPageForEveryFiftySelected) {
  // The page count is the selected count divided by 50, rounded up: 50 gives 1, 51 gives 2, and
  // 166 gives 4 with 16 rows on the last page.
  const struct {
    int Selected, Pages;
  } cases[] = {{1, 1}, {50, 1}, {51, 2}, {100, 2}, {101, 3}, {150, 3}, {151, 4}, {166, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Selected);
    Reset();
    SelectFirst(c.Selected);
    Form.PrintRateReport();
    // Stops the test here if no dialog came up, since there would be no offer to compare.
    ASSERT_EQ(DialogShown, 1);
    EXPECT_EQ(Offer.Options, uint32_t(poPageNums));
    EXPECT_EQ(Offer.MinPage, 1);
    EXPECT_EQ(Offer.FromPage, 1);
    EXPECT_EQ(Offer.MaxPage, c.Pages);
    EXPECT_EQ(Offer.ToPage, c.Pages);
  }
}

TEST_F(RateReportTest, CancelledDialogPrintsNothing) {
  SelectFirst(5);
  // Returning false stands for the Cancel button. The document must not even be begun, unlike the
  // reversed page range further down, which yields an empty one.
  Answer = [](TPrintDialog&) { return false; };
  Form.PrintRateReport();
  EXPECT_EQ(DialogShown, 1);
  EXPECT_EQ(RecordingPrinter.Begun, 0);
}

TEST_F(RateReportTest, FiftyListedFillOnePageWithoutPageNumber) {
  SelectFirst(50);
  Form.PrintRateReport();
  EXPECT_EQ(RecordingPrinter.Begun, 1);
  EXPECT_EQ(RecordingPrinter.NewPages, 0);
  EXPECT_EQ(RecordingPrinter.Ended, 1);

  const int u = Unit();
  const auto numbers = RowNumbers(1);
  ASSERT_EQ(numbers.size(), 50u);
  EXPECT_EQ(numbers.front(), "1.");
  EXPECT_EQ(numbers.back(), "50.");
  for (int row = 1; row <= 50; ++row) {
    const auto found = Find(1, std::to_string(row) + ".");
    ASSERT_EQ(found.size(), 1u);
    // Rows start at unit row 13 and take one unit each, so row 50 stands at 62. The closing rule
    // follows two units below it at 64, and the note two more below at 66.
    EXPECT_EQ(found[0].Y, (12 + row) * u) << "row " << row;
  }
  const auto rules = Find(1, Rule);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Y, 11 * u);
  EXPECT_EQ(rules[1].Y, 64 * u);
  ASSERT_EQ(Find(1, NoteText).size(), 1u);
  EXPECT_EQ(Find(1, NoteText)[0].Y, 66 * u);
  // rfind with start position 0 can match at the beginning alone, so this is a prefix test: a
  // result of 0 means the text starts with "Page ".
  for (const auto& text : OnPage(1)) EXPECT_NE(text.Text.rfind("Page ", 0), 0u) << text.Text;
}

TEST_F(RateReportTest, PageNumbersAppearPastFiftyListed) {
  SelectFirst(51);
  Form.PrintRateReport();
  EXPECT_EQ(RecordingPrinter.NewPages, 1);
  const TRect clip = RecordingPrinter.Sheet.Clip;
  // One row too many for a single page puts a label on both pages, the first included. It is
  // right-aligned: its start plus its width must meet the right edge of the clip rectangle.
  for (int page : {1, 2}) {
    const auto label = Find(page, "Page " + std::to_string(page));
    ASSERT_EQ(label.size(), 1u) << "page " << page;
    EXPECT_EQ(label[0].Y, 0);
    EXPECT_EQ(label[0].X + RecordingPrinter.Sheet.TextWidth(label[0].Text), clip.Right);
    EXPECT_EQ(label[0].Font.Name, "Arial");
    EXPECT_EQ(label[0].Font.Size, 8);
    EXPECT_FALSE(label[0].Font.Bold);
  }
  // Numbering runs on across pages while positions start afresh: row 51 stands at unit row 13,
  // where row 1 stood on the first page.
  EXPECT_EQ(RowNumbers(2), std::vector<std::string>{"51."});
  EXPECT_EQ(Find(2, "51.")[0].Y, 13 * Unit());
  EXPECT_EQ(Find(2, Rule).back().Y, 15 * Unit());
  EXPECT_EQ(Find(2, NoteText)[0].Y, 17 * Unit());
}

TEST_F(RateReportTest, AllCurrenciesListedMakeFourPages) {
  SelectFirst(CurrencyCount);
  Form.PrintRateReport();
  // Four pages need three NewPage calls, because beginning the document already opens the first.
  EXPECT_EQ(RecordingPrinter.NewPages, 3);
  const struct {
    int Page;
    std::size_t Rows;
    const char *First, *Last;
  } pages[] = {{1, 50, "1.", "50."}, {2, 50, "51.", "100."}, {3, 50, "101.", "150."}, {4, 16, "151.", "166."}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.Page);
    const auto numbers = RowNumbers(p.Page);
    ASSERT_EQ(numbers.size(), p.Rows);
    EXPECT_EQ(numbers.front(), p.First);
    EXPECT_EQ(numbers.back(), p.Last);
  }
  EXPECT_EQ(Find(4, "ZWD").size(), 1u);
  EXPECT_EQ(Find(4, "Zimbabwe Dollar").size(), 1u);
}

// Of entries 0 to 5, numbers 1, 3 and 4 get a zero, a negative and a NaN rate. Entries 0, 2 and 5
// remain and are numbered 1 to 3 without gaps; the shared Y shows which symbol belongs to which
// number.
TEST_F(RateReportTest, SelectedEntriesWithoutPositiveRateAreNeitherPrintedNorNumbered) {
  SelectFirst(6, 2.0);
  Select(1, 0.0);
  Select(3, -4.0);
  Select(4, std::numeric_limits<double>::quiet_NaN());
  SetBasis(0);
  Form.PrintRateReport();
  EXPECT_EQ(RowNumbers(1), (std::vector<std::string>{"1.", "2.", "3."}));
  EXPECT_EQ(Find(1, "ALL").size(), 0u);
  EXPECT_EQ(Find(1, "ADF").size(), 0u);
  EXPECT_EQ(Find(1, "ADP").size(), 0u);
  EXPECT_EQ(Find(1, "AFA")[0].Y, Find(1, "1.")[0].Y);
  EXPECT_EQ(Find(1, "DZD")[0].Y, Find(1, "2.")[0].Y);
  EXPECT_EQ(Find(1, "AON")[0].Y, Find(1, "3.")[0].Y);
}

// Two counts are at work. The 55 selected entries decide the number of pages, hence 2, while the
// 48 listed ones decide whether page labels appear; 48 does not exceed 50, so there are none,
// although two pages are printed.
TEST_F(RateReportTest, SelectedButUnlistedEntriesStillCountForPages) {
  SelectFirst(55);
  for (int i = 48; i < 55; ++i) Select(i, 0.0);
  Form.PrintRateReport();
  EXPECT_EQ(Offer.MaxPage, 2);
  EXPECT_EQ(RecordingPrinter.NewPages, 1);
  EXPECT_EQ(RowNumbers(1).size(), 48u);
  EXPECT_TRUE(RowNumbers(2).empty());
  EXPECT_EQ(Find(2, "Currency Rates").size(), 1u);
  // A page without rows closes where its first row would have stood.
  const auto rules = Find(2, Rule);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1].Y, 13 * Unit());
  EXPECT_EQ(Find(2, NoteText)[0].Y, 15 * Unit());
  for (int page : {1, 2}) EXPECT_TRUE(Find(page, "Page " + std::to_string(page)).empty());
}

// The recorder counts printed sheets and the label names the report's page, so sheet 1 carries
// "Page 2" and row 51. Skipped pages still use up their row numbers.
TEST_F(RateReportTest, ChosenPagesAloneArePrinted) {
  SelectFirst(CurrencyCount);
  Answer = [](TPrintDialog& dialog) { return AnswerPages(dialog, 2, 3); };
  Form.PrintRateReport();
  EXPECT_EQ(RecordingPrinter.NewPages, 1);
  EXPECT_EQ(RowNumbers(1).front(), "51.");
  EXPECT_EQ(RowNumbers(1).back(), "100.");
  EXPECT_EQ(RowNumbers(2).front(), "101.");
  EXPECT_EQ(RowNumbers(2).back(), "150.");
  EXPECT_EQ(Find(1, "Page 2").size(), 1u);
  EXPECT_EQ(Find(2, "Page 3").size(), 1u);
  EXPECT_TRUE(OnPage(3).empty());
}

// The range 3 to 2 holds no page, yet the document is begun and ended once, with nothing drawn in
// it.
TEST_F(RateReportTest, RangeEndingBeforeItStartsPrintsAnEmptyDocument) {
  SelectFirst(CurrencyCount);
  Answer = [](TPrintDialog& dialog) { return AnswerPages(dialog, 3, 2); };
  Form.PrintRateReport();
  EXPECT_EQ(RecordingPrinter.Begun, 1);
  EXPECT_EQ(RecordingPrinter.NewPages, 0);
  EXPECT_EQ(RecordingPrinter.Ended, 1);
  EXPECT_TRUE(RecordingPrinter.Sheet.Texts.empty());
}

struct TRelativeRateCase {
  double Rate, Basis;
  const char* Printed;
};

// Printed is Rate divided by Basis, rounded to five decimals: 0.123456 becomes 0.12346 and 1e-6
// vanishes to 0.00000. A negative basis is accepted, though a negative listed rate is not. The
// seven-digit value would reveal thousands separators, which matters when the table is run again
// under the comma locale.
const TRelativeRateCase RelativeRateCases[] = {
    {3.0, 2.0, "1.50000"},          {3.0, -2.0, "-1.50000"},       {2.0, 2.0, "1.00000"},
    {1234567.125, 1.0, "1234567.12500"}, {0.123456, 1.0, "0.12346"}, {1e-6, 1.0, "0.00000"},
};

TEST_F(RateReportTest, RatesAreRelativeToTheBasisWithFiveDecimals) {
  for (const auto& c : RelativeRateCases) EXPECT_EQ(PrintRelative(c.Rate, c.Basis), c.Printed);
}

TEST_F(RateReportTest, SelectedBasisShowsOne) {
  SelectFirst(3, 7.25);
  SetBasis(1);
  Form.PrintRateReport();
  // The basis is entry 1, hence row 2, and stays in the list when selected; 7.25 / 7.25 gives one.
  EXPECT_EQ(RateOfRow(1, "2."), "1.00000");
}

// A decimal comma in the C locale (when the machine can provide one) and in
// the C++ global locale.
class TCommaLocale {
public:
  TCommaLocale() {
    struct TCommaPunct : std::numpunct<char> {
      char do_decimal_point() const override { return ','; }
      std::string do_grouping() const override { return "\3"; }
      char do_thousands_sep() const override { return '.'; }
    };
    // The locale object takes ownership of the facet, so nothing deletes it here. Under these
    // rules a stream would write 1234567.125 as 1.234.567,125. This locale has no name, so the C
    // locale is set separately below.
    std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
    // setlocale returns null and changes nothing for a name the system does not know, so the loop
    // stops at the first one that works.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German"})
      if (std::setlocale(LC_ALL, name)) break;
#ifndef _WIN32
    if (!CDecimalComma()) {
      // Build one beside the test's files when the system has none.
      const char* tmp = std::getenv("TARVO_TEST_TMP");
      const std::string dir = tmp ? tmp : ".";
      const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                                  "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        // Has to come before setlocale, which looks in LOCPATH for the locale just built.
        setenv("LOCPATH", dir.c_str(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
      }
    }
#endif
  }
  // Puts both locales back, so that tests running later in the same process see a decimal point
  // again.
  ~TCommaLocale() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
  // Asks the C library itself, because the C++ global locale says nothing about what printf would
  // write.
  static bool CDecimalComma() { return std::localeconv()->decimal_point[0] == ','; }
};

TEST_F(RateReportTest, RatesKeepTheirDecimalPointUnderACommaLocale) {
  TCommaLocale comma;
  // Records the failure without ending the test, so the comparisons below still run against the
  // C++ locale.
  if (!TCommaLocale::CDecimalComma()) ADD_FAILURE() << "no C locale with a decimal comma could be set";
  for (const auto& c : RelativeRateCases) EXPECT_EQ(PrintRelative(c.Rate, c.Basis), c.Printed);
}

// Entry 154 is USD: 5.0 / 2.5 gives 2.00000. Find compares whole texts, so the heading "Currency
// Basis: USD" does not count as a find for "USD".
TEST_F(RateReportTest, UnselectedBasisDividesWithoutBeingListed) {
  Select(0, 5.0);
  SetRate(154, 2.5, false);
  SetBasis(154);
  Form.PrintRateReport();
  EXPECT_EQ(RowNumbers(1), std::vector<std::string>{"1."});
  EXPECT_EQ(RateOfRow(1, "1."), "2.00000");
  EXPECT_EQ(Find(1, "Currency Basis: USD").size(), 1u);
  EXPECT_TRUE(Find(1, "USD").empty());
}

TEST_F(RateReportTest, HeadingBlockStandsAtItsRowsInItsFonts) {
  Select(20, 1.0);
  SetBasis(20);
  const uint8_t stamp[] = {0x2E, 0x65, 0x70, 0xEF};  // 5 March 2003, 14:07:30
  std::memcpy(ControlRecord + UpdateStampOffset, stamp, 4);
  Form.PrintRateReport();

  const int u = Unit();
  const TRect clip = RecordingPrinter.Sheet.Clip;
  const int width = clip.Right - clip.Left;
  // The values index expectedX in the loop below, so both must keep the same order.
  enum TPlace { Centred, RightAtA1, LeftAtA2, LeftAtA3, LeftAtA4 };
  const struct {
    std::string Text;
    int Row;
    const char* Font;
    int Size;
    bool Bold;
    TPlace Place;
  } heading[] = {
      {"Currency Rates", 2, "Arial", 12, true, Centred},
      {"Updated: Mar-5, 2003 (14:07)", 4, "Arial", 10, true, Centred},
      {"Currency Basis: GBP", 8, "Arial", 10, false, Centred},
      {"N", 10, "Arial", 10, false, RightAtA1},
      {"Currency", 10, "Arial", 10, false, LeftAtA2},
      {"Symbol", 10, "Arial", 10, false, LeftAtA3},
      {"Exchange Rate", 10, "Arial", 10, false, LeftAtA4},
      {Rule, 11, "Times New Roman", 10, false, Centred},
      {"1.", 13, "Arial", 10, false, RightAtA1},
      {"British Pound", 13, "Arial", 10, false, LeftAtA2},
      {"GBP", 13, "Arial", 10, false, LeftAtA3},
      {"1.00000", 13, "Arial", 10, false, LeftAtA4},
      {NoteText, 17, "Arial", 8, false, Centred},
  };
  for (const auto& h : heading) {
    SCOPED_TRACE(h.Text);
    const auto found = Find(1, h.Text);
    ASSERT_FALSE(found.empty());
    const TPrintedText& text = found[0];  // the first of the two rules
    EXPECT_EQ(text.Y, h.Row * u);
    EXPECT_EQ(text.Font.Name, h.Font);
    EXPECT_EQ(text.Font.Size, h.Size);
    EXPECT_EQ(text.Font.Bold, h.Bold);
    // The recording canvas makes a character 5 units wide per point, or 6 in bold: "Currency
    // Rates" in 12 pt bold takes 14 * 72 = 1008 units.
    const int textWidth = int(h.Text.size()) * h.Size * (h.Bold ? 6 : 5);
    // At the first anchor the text ends instead of starting: "N", 50 wide, begins at 1348 and
    // "1.", 100 wide, at 1298, so both finish at 1398.
    const int expectedX[] = {clip.Left + (width - textWidth) / 2, 1398 - textWidth, 1631, 2563, 3262};
    EXPECT_EQ(text.X, expectedX[h.Place]);
  }

  const std::string sourcePrefix = "Source: Tarvo for Palm, v.3.01 by Quenlis (";
  const auto& texts = RecordingPrinter.Sheet.Texts;
  auto source = std::find_if(texts.begin(), texts.end(),
                             [&](const TPrintedText& t) { return t.Text.rfind(sourcePrefix, 0) == 0; });
  ASSERT_NE(source, texts.end());
  // What stands in the brackets is not fixed here, but at least one character must come between
  // them.
  EXPECT_GT(source->Text.size(), sourcePrefix.size() + 1);
  EXPECT_EQ(source->Text.back(), ')');
  EXPECT_EQ(source->Y, 6 * u);
  EXPECT_EQ(source->Font.Size, 8);
  EXPECT_FALSE(source->Font.Bold);
  // The title comes first on the page.
  EXPECT_EQ(texts.front().Text, "Currency Rates");
}

TEST_F(RateReportTest, GeometryComesFromTheClipRectangleAndTheOrigin) {
  // Width 30: the name and code anchors fall on halves (10.5, 16.5), which
  // go to the even neighbour. Rows count from the origin, not the clip top.
  RecordingPrinter.Sheet.Clip = {7, 100, 37, 100 + 70 * 20 + 19};
  Select(0, 1.0);
  Form.PrintRateReport();
  // The clip is 1419 high, and 1419 / 70 truncates to a unit of 20, so row 10 is at 200 and row 13
  // at 260. "N" ends at 7 + 9 and is 50 wide, so it starts at -34, left of the page.
  const struct {
    const char* Text;
    int X, Y;
  } cases[] = {
      {"Currency", 7 + 10, 200}, {"Symbol", 7 + 16, 200}, {"Exchange Rate", 7 + 21, 200},
      {"N", 7 + 9 - 50, 200},    {"AFA", 7 + 16, 260},   {"Currency Rates", 7 + (30 - 14 * 72) / 2, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto found = Find(1, c.Text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].X, c.X);
    EXPECT_EQ(found[0].Y, c.Y);
  }
}

// Integer division gives this rounding; an arithmetic shift would turn -49 into -25 and move text
// wider than its space by one unit.
TEST(CenterText, StartsHalfTheSpareWidthInTruncatingTowardZero) {
  const struct {
    int Left, Right;
    std::string Text;  // 50 units a character in 10 pt
    int X;
  } cases[] = {
      {0, 101, "ab", 0},      // (101 - 100) / 2 = 0
      {0, 103, "ab", 1},      // 3 / 2 = 1
      {10, 61, "ab", 10 - 24},   // spare width -49: -24.5 goes to -24, not -25
      {10, 61, "abc", 10 - 49},  // -99: -49
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " in " + std::to_string(c.Right - c.Left));
    TRecordingCanvas canvas;
    canvas.Clip = {c.Left, 0, c.Right, 700};
    // CenterText measures in the font the canvas holds, so it must be set before the call.
    canvas.Font = TFont{"Arial", 10, false};
    CenterText(&canvas, 123, c.Text);
    ASSERT_EQ(canvas.Texts.size(), 1u);
    EXPECT_EQ(canvas.Texts[0].X, c.X);
    EXPECT_EQ(canvas.Texts[0].Y, 123);
    EXPECT_EQ(canvas.Texts[0].Text, c.Text);
  }
}

TEST(UpdatedText, ShowsTheStampToTheMinute) {
  const struct {
    TStampFields Fields;
    const char* Line;
  } cases[] = {
      {{2003, 3, 5, 14, 7, 30}, "Updated: Mar-5, 2003 (14:07)"},
      {{2004, 1, 1, 9, 5, 0}, "Updated: Jan-1, 2004 (9:05)"},
      {{2001, 12, 31, 0, 0, 0}, "Updated: Dec-31, 2001 (0:00)"},
      {{1980, 6, 15, 23, 59, 58}, "Updated: Jun-15, 1980 (23:59)"},
      // Month fields without a name show their number.
      {{2003, 0, 5, 14, 7, 30}, "Updated: 0-5, 2003 (14:07)"},
      {{2003, 13, 5, 14, 7, 30}, "Updated: 13-5, 2003 (14:07)"},
      {{2003, 15, 5, 14, 7, 30}, "Updated: 15-5, 2003 (14:07)"},
  };
  // Hours print without a leading zero, minutes with one, and seconds are dropped: 9:05:00 shows
  // as 9:05.
  for (const auto& c : cases) EXPECT_EQ(UpdatedText(PackStamp(c.Fields)), c.Line);
  // A zero stamp means there is no time to show, and no "Updated:" prefix is printed either.
  EXPECT_EQ(UpdatedText(0), "N/A");
}

}  // namespace
