// The printed "Currency Rates" report: the selected rates relative to the
// basis currency, fifty rows to a page.
#include "conduit/RateReport.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "conduit/HandheldData.h"
#include "conduit/svr_unit1.h"

namespace {

constexpr int RowsPerPage = 50;
constexpr int RowUnitsPerPage = 70;  // the printable height in row units
constexpr int HeadingRowsEnd = 11;   // the heading's rule; rows start two units below
constexpr std::size_t NameLimit = 50;
constexpr std::size_t CodeLimit = 3;

const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const std::string Title = "Currency Rates";
const std::string SourceLine = "Source: Tarvo for Palm, v.3.01 by Quenlis (" TARVO_MAKER_WEB_ADDRESS ")";
const std::string Rule(76, '_');
const std::string Note =
    "Please note: Only selected currencies are printed. To select more currencies, please, go to "
    "Menu/Currency/Rates.";

struct TReportRow {
  std::string Name;
  std::string Code;
  double Rate;  // relative to the basis currency
};

struct TBasis {
  int Index;
  double Rate;
};

double EntryRate(int index) { return RateFromHandheld(RateEntry(RateTable, index) + EntryRateOffset); }

bool IsSelected(int index) { return EntrySelected(RateEntry(RateTable, index)); }

int SelectedCount() {
  int count = 0;
  for (int i = 0; i < CurrencyCount; ++i)
    if (IsSelected(i)) ++count;
  return count;
}

// The basis currency, when its index lies in the currency list. The handheld
// never sends one outside it; should it, there is no basis to print against.
bool ReadBasis(TBasis& basis) {
  const int index = ReadBasisIndex(ControlRecord);
  if (index >= CurrencyCount) return false;
  basis = {index, EntryRate(index)};
  return true;
}

// Rows for the selected entries with a positive rate, in currency-list order.
std::vector<TReportRow> BuildRows(double basisRate) {
  std::vector<TReportRow> rows;
  for (int i = 0; i < CurrencyCount; ++i) {
    const double rate = EntryRate(i);
    if (IsSelected(i) && rate > 0)
      rows.push_back({std::string(CurrencyNames[i]).substr(0, NameLimit),
                      std::string(CurrencyCodes[i]).substr(0, CodeLimit), rate / basisRate});
  }
  return rows;
}

int RoundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1;
  return int(rounded);
}

// A column anchor: the clip width times the fraction, rounded as a double
// (x87 code would otherwise keep the product in extended precision, where
// 30 x 0.55 is no longer a half), then to the nearest integer, halves to
// the even neighbour.
int AnchorOffset(int width, double fraction) {
  volatile double product = width * fraction;
  return RoundHalfEven(product);
}

// Five digits after a "." whatever the locale. The C library rounds the
// exact binary value correctly; the separator it writes is the locale's,
// which is put right here.
std::string FixedFive(double value) {
  char text[400];  // the largest double has 309 integer digits
  const int length = std::snprintf(text, sizeof text, "%.5f", value);
  if (length <= 0 || length >= static_cast<int>(sizeof text)) return std::string();
  std::string fixed(text, static_cast<std::size_t>(length));
  const std::size_t integerEnd = fixed.find_first_not_of("-0123456789");
  if (integerEnd != std::string::npos && fixed.size() >= integerEnd + 5 &&
      fixed.find_first_not_of("0123456789", fixed.size() - 5) == std::string::npos)
    fixed.replace(integerEnd, fixed.size() - 5 - integerEnd, ".");
  return fixed;
}

void SetFont(TCanvas* canvas, const char* name, int size, bool bold) {
  canvas->Font.Name = name;
  canvas->Font.Size = size;
  canvas->Font.Bold = bold;
}

void RightAlignedText(TCanvas* canvas, int right, int y, const std::string& text) {
  canvas->TextOut(right - canvas->TextWidth(text), y, text);
}

}  // namespace

std::string UpdatedText(uint32_t stamp) {
  if (stamp == 0) return "N/A";
  const TStampFields fields = UnpackStamp(stamp);
  // A month field outside 1 to 12 has no name; it shows as its number.
  const std::string month = fields.Month >= 1 && fields.Month <= 12 ? MonthNames[fields.Month - 1]
                                                                     : std::to_string(fields.Month);
  const std::string minute = (fields.Minute < 10 ? "0" : "") + std::to_string(fields.Minute);
  return "Updated: " + month + "-" + std::to_string(fields.Day) + ", " + std::to_string(fields.Year) + " (" +
         std::to_string(fields.Hour) + ":" + minute + ")";
}

void CenterText(TCanvas* canvas, int y, const std::string& text) {
  const TRect clip = canvas->ClipRect();
  canvas->TextOut(clip.Left + (clip.Right - clip.Left - canvas->TextWidth(text)) / 2, y, text);
}

void TForm1::PrintRateReport() {
  const int selected = SelectedCount();
  if (selected == 0) return;
  TBasis basis;
  if (!ReadBasis(basis) || basis.Rate == 0 || std::isnan(basis.Rate)) return;

  PrintDialog1.Options = poPageNums;
  PrintDialog1.MinPage = 1;
  PrintDialog1.FromPage = 1;
  PrintDialog1.MaxPage = (selected + RowsPerPage - 1) / RowsPerPage;
  PrintDialog1.ToPage = PrintDialog1.MaxPage;
  if (!Printing->Execute(PrintDialog1)) return;

  const bool allPages = PrintDialog1.PrintRange == TPrintRange::prAllPages;
  const int first = (allPages ? PrintDialog1.MinPage : PrintDialog1.FromPage) - 1;
  const int last = (allPages ? PrintDialog1.MaxPage : PrintDialog1.ToPage) - 1;

  TPrinter* printer = Printing->Printer();
  printer->BeginDoc();
  for (int page = first; page <= last; ++page) {
    DrawReportPage(printer->Canvas(), uint8_t(page));
    if (page < last) printer->NewPage();
  }
  printer->EndDoc();
}

void TForm1::DrawReportPage(TCanvas* canvas, uint8_t page) {
  TBasis basis;
  if (!ReadBasis(basis)) return;

  const TRect clip = canvas->ClipRect();
  const int unit = (clip.Bottom - clip.Top) / RowUnitsPerPage;
  const int width = clip.Right - clip.Left;
  const int numberRight = clip.Left + AnchorOffset(width, 0.3);
  const int nameLeft = clip.Left + AnchorOffset(width, 0.35);
  const int codeLeft = clip.Left + AnchorOffset(width, 0.55);
  const int rateLeft = clip.Left + AnchorOffset(width, 0.7);

  const std::vector<TReportRow> rows = BuildRows(basis.Rate);
  const int listed = int(rows.size());
  const int first = page * RowsPerPage;
  const int last = std::min(first + RowsPerPage - 1, listed - 1);

  SetFont(canvas, "Arial", 12, true);
  CenterText(canvas, 2 * unit, Title);
  SetFont(canvas, "Arial", 10, true);
  CenterText(canvas, 4 * unit, UpdatedText(ReadStamp(ControlRecord + UpdateStampOffset)));
  SetFont(canvas, "Arial", 8, false);
  CenterText(canvas, 6 * unit, SourceLine);
  SetFont(canvas, "Arial", 10, false);
  CenterText(canvas, 8 * unit, std::string("Currency Basis: ") + CurrencyCodes[basis.Index]);
  RightAlignedText(canvas, numberRight, 10 * unit, "N");
  canvas->TextOut(nameLeft, 10 * unit, "Currency");
  canvas->TextOut(codeLeft, 10 * unit, "Symbol");
  canvas->TextOut(rateLeft, 10 * unit, "Exchange Rate");
  SetFont(canvas, "Times New Roman", 10, false);
  CenterText(canvas, HeadingRowsEnd * unit, Rule);

  // On a page without rows the closing lines stand where the rows would.
  int lastY = HeadingRowsEnd * unit;
  SetFont(canvas, "Arial", 10, false);
  for (int i = first; i <= last; ++i) {
    const TReportRow& row = rows[i];
    lastY = (HeadingRowsEnd + 2) * unit + (i - first) * unit;
    RightAlignedText(canvas, numberRight, lastY, std::to_string(i + 1) + ".");
    canvas->TextOut(nameLeft, lastY, row.Name);
    canvas->TextOut(codeLeft, lastY, row.Code);
    canvas->TextOut(rateLeft, lastY, FixedFive(row.Rate));
  }

  SetFont(canvas, "Times New Roman", 10, false);
  CenterText(canvas, lastY + 2 * unit, Rule);
  SetFont(canvas, "Arial", 8, false);
  CenterText(canvas, lastY + 4 * unit, Note);

  if (listed > RowsPerPage) {
    SetFont(canvas, "Arial", 8, false);
    RightAlignedText(canvas, clip.Right, 0, "Page " + std::to_string(page + 1));
  }
}
