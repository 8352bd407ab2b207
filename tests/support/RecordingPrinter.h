// A printer for tests: its canvas has a settable clip rectangle, measures
// text deterministically (five units per character per point, six in bold)
// and records every text it is asked to draw, with the font it had.
#ifndef TARVOPALM_TESTS_RECORDINGPRINTER_H
#define TARVOPALM_TESTS_RECORDINGPRINTER_H

#include <string>
#include <vector>

#include "platform/vcl/PrinterTesting.h"
#include "platform/vcl/Printers.h"

class TRecordingCanvas : public TCanvas {
public:
  TRect Clip{0, 0, 4660, 6650};
  int Page = 1;
  std::vector<TPrintedText> Texts;

  TRect ClipRect() override { return Clip; }
  void TextOut(int x, int y, const std::string& text) override { Texts.push_back({Page, x, y, Font, text}); }
  int TextWidth(const std::string& text) override { return int(text.size()) * Font.Size * (Font.Bold ? 6 : 5); }
};

class TRecordingPrinter : public TPrinter {
public:
  TRecordingCanvas Sheet;
  int Begun = 0, NewPages = 0, Ended = 0;

  void BeginDoc() override {
    ++Begun;
    Sheet.Page = 1;
    Sheet.Texts.clear();
  }
  void NewPage() override {
    ++NewPages;
    ++Sheet.Page;
  }
  void EndDoc() override { ++Ended; }
  TCanvas* Canvas() override { return &Sheet; }
};

#endif
