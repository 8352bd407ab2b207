// The report over a rate table and control record set up by the test,
// printed on a recording printer through a dialog answered by the test.
#ifndef TARVOPALM_TESTS_REPORTFIXTURE_H
#define TARVOPALM_TESTS_REPORTFIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conduit/HandheldData.h"
#include "conduit/svr_unit1.h"
#include "support/RecordingPrinter.h"

class ReportFixture : public testing::Test, private TPrinting {
protected:
  struct TOffer {
    uint32_t Options;
    int MinPage, MaxPage, FromPage, ToPage;
  };

  void SetUp() override {
    Reset();
    Form.Printing = this;
  }

  // The form's printing: the dialog's user is Answer, the printer the
  // recording one, unless a test asks for the platform's.
  bool Execute(TPrintDialog& dialog) override {
    if (UsePlatformDialog) return dialog.Execute();
    ++DialogShown;
    Offer = {dialog.Options, dialog.MinPage, dialog.MaxPage, dialog.FromPage, dialog.ToPage};
    return Answer(dialog);
  }
  TPrinter* Printer() override {
    if (OtherPrinter) return OtherPrinter;
    return UsePlatformPrinter ? ::Printer() : &RecordingPrinter;
  }
  bool UsePlatformDialog = false;
  bool UsePlatformPrinter = false;
  TPrinter* OtherPrinter = nullptr;  // in place of the recording printer

  // A fresh rate table and control record, printer and dialog, for each
  // case of a table.
  void Reset() {
    std::memset(RateTable, 0, sizeof RateTable);
    std::memset(ControlRecord, 0, sizeof ControlRecord);
    RecordingPrinter.Begun = RecordingPrinter.NewPages = RecordingPrinter.Ended = 0;
    RecordingPrinter.Sheet.Texts.clear();
    DialogShown = 0;
    Offer = {};
  }

  static void SetRate(int index, double rate, bool selected) {
    uint8_t* entry = RateEntry(RateTable, index);
    entry[EntrySelectionOffset] = selected ? 1 : 0;
    RateToHandheld(rate, entry + EntryRateOffset);
  }
  static void Select(int index, double rate) { SetRate(index, rate, true); }
  // The first count entries, selected, at rate 1 unless given.
  static void SelectFirst(int count, double rate = 1.0) {
    for (int i = 0; i < count; ++i) Select(i, rate);
  }
  static void SetBasis(uint16_t index) {
    ControlRecord[BasisIndexOffset] = uint8_t(index & 0xFF);
    ControlRecord[BasisIndexOffset + 1] = uint8_t(index >> 8);
  }

  // Confirms with pages FROM to TO.
  static bool AnswerPages(TPrintDialog& dialog, int from, int to) {
    dialog.PrintRange = TPrintRange::prPageNums;
    dialog.FromPage = from;
    dialog.ToPage = to;
    return true;
  }

  int Unit() const { return (RecordingPrinter.Sheet.Clip.Bottom - RecordingPrinter.Sheet.Clip.Top) / 70; }

  std::vector<TPrintedText> OnPage(int page) const {
    std::vector<TPrintedText> texts;
    for (const TPrintedText& text : RecordingPrinter.Sheet.Texts)
      if (text.Page == page) texts.push_back(text);
    return texts;
  }
  // The row numbers printed on a page ("1.", "2.", ...), top to bottom.
  std::vector<std::string> RowNumbers(int page) const {
    std::vector<std::string> numbers;
    for (const TPrintedText& text : OnPage(page))
      if (text.Text.size() > 1 && text.Text.back() == '.' &&
          text.Text.find_first_not_of("0123456789") == text.Text.size() - 1)
        numbers.push_back(text.Text);
    return numbers;
  }
  // Every text on a page equal to the given one.
  std::vector<TPrintedText> Find(int page, const std::string& wanted) const {
    std::vector<TPrintedText> found;
    for (const TPrintedText& text : OnPage(page))
      if (text.Text == wanted) found.push_back(text);
    return found;
  }
  // The text drawn to the right of a row's number at the rate column.
  std::string RateOfRow(int page, const std::string& number) const {
    const std::vector<TPrintedText> texts = OnPage(page);
    for (std::size_t i = 0; i + 3 < texts.size(); ++i)
      if (texts[i].Text == number) return texts[i + 3].Text;
    return "(no row " + number + ")";
  }

  TForm1 Form{nullptr};
  TRecordingPrinter RecordingPrinter;
  // Answers the shown print dialog in place of its user: may change its
  // PrintRange, FromPage and ToPage; returns what Execute returns.
  std::function<bool(TPrintDialog&)> Answer = [](TPrintDialog&) { return true; };
  int DialogShown = 0;
  TOffer Offer{};
};

#endif
