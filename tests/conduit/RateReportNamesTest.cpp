// Every currency name against the symbol column, measured in the fonts the
// report really prints with. The smallest gaps are printed for the record;
// the test fails only when a name reaches into the symbol column.
#include <algorithm>
#include <cstdio>
#include <set>

#include "support/NameColumn.h"
#include "support/ReportFixture.h"

namespace {

// Records what is drawn, as the recording printer does, but measures with
// a real backend's font metrics, so the report places its columns as on
// paper.
class TMeasuringCanvas : public TRecordingCanvas {
public:
  std::function<int(const TFont&, const std::string&)> Measure;
  int TextWidth(const std::string& text) override { return Measure(Font, text); }
};

class TMeasuringPrinter : public TPrinter {
public:
  TMeasuringCanvas Sheet;
  void BeginDoc() override {
    Sheet.Page = 1;
    Sheet.Texts.clear();
  }
  void NewPage() override { ++Sheet.Page; }
  void EndDoc() override {}
  TCanvas* Canvas() override { return &Sheet; }
};

struct TGap {
  int Gap;       // from the name's last visible character to the symbol's start, in device units
  int Advance;   // the same from the end of the whole name, trailing blanks included
  std::string Name;
};

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class NameColumn : public ReportFixture {};

TEST_F(NameColumn, EveryNameEndsBeforeTheSymbolColumn) {
  const std::set<std::string> names(CurrencyNames, CurrencyNames + CurrencyCount);
  for (const TMeasuringSheet& sheet : MeasuringSheets()) {
    SCOPED_TRACE(sheet.Description);
    TMeasuringPrinter printer;
    printer.Sheet.Clip = sheet.Clip;
    printer.Sheet.Measure = sheet.Measure;
    OtherPrinter = &printer;
    SelectFirst(CurrencyCount);
    SetBasis(0);
    Form.PrintRateReport();

    // A row is its number, name, symbol and rate, drawn in that order on
    // one line.
    std::vector<TGap> gaps;
    const std::vector<TPrintedText>& texts = printer.Sheet.Texts;
    for (std::size_t i = 0; i + 1 < texts.size(); ++i)
      if (names.count(texts[i].Text) && texts[i + 1].Y == texts[i].Y && texts[i + 1].Page == texts[i].Page)
        gaps.push_back({texts[i + 1].X - texts[i].X - sheet.Measure(texts[i].Font, WithoutTrailingBlanks(texts[i].Text)),
                        texts[i + 1].X - texts[i].X - sheet.Measure(texts[i].Font, texts[i].Text), texts[i].Text});
    EXPECT_EQ(gaps.size(), std::size_t(CurrencyCount));
    std::sort(gaps.begin(), gaps.end(), [](const TGap& a, const TGap& b) { return a.Gap < b.Gap; });

    std::printf("%s: the smallest gaps between a name and the symbol column, in dots\n"
                "  (from the last visible character; from the end of the name with its trailing blanks)\n",
                sheet.Description.c_str());
    for (std::size_t i = 0; i < gaps.size() && i < 5; ++i)
      std::printf("  %5d %5d  \"%s\"\n", gaps[i].Gap, gaps[i].Advance, gaps[i].Name.c_str());
    for (const TGap& gap : gaps) EXPECT_GT(gap.Gap, 0) << gap.Name << " runs into the symbol column";
  }
  OtherPrinter = nullptr;
}

}  // namespace
