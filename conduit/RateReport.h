// The printed "Currency Rates" report.
#ifndef TARVOPALM_RATEREPORT_H
#define TARVOPALM_RATEREPORT_H

#include <cstdint>
#include <string>

class TCanvas;

std::string UpdatedText(uint32_t stamp);
void CenterText(TCanvas* canvas, int y, const std::string& text);

#endif
