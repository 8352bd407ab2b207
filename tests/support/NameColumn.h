// The sheets the name column check measures on: a clip rectangle and the
// font metrics of one printer backend.
#ifndef TARVOPALM_TESTS_NAMECOLUMN_H
#define TARVOPALM_TESTS_NAMECOLUMN_H

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Printers.h"

struct TMeasuringSheet {
  std::string Description;  // e.g. "PDF printer, 600 dpi"
  TRect Clip;
  std::function<int(const TFont& font, const std::string& text)> Measure;
};

// The real metrics of this build's printer backend, at the resolutions a
// report is printed at.
std::vector<TMeasuringSheet> MeasuringSheets();

#endif
