// Placeholder until the report is built.
#include "conduit/RateReport.h"
#include "conduit/svr_unit1.h"

void TForm1::PrintRateReport() {}
void TForm1::DrawReportPage(TCanvas*, uint8_t) {}
std::string UpdatedText(uint32_t) { return "N/A"; }
void CenterText(TCanvas*, int, const std::string&) {}
