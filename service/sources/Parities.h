// The currencies of the handheld's list that are fixed to another by law,
// by treaty or by their central bank: served from that anchor by the fixed
// factor, on the days the parity held.
#ifndef TARVOPALM_SERVICE_PARITIES_H
#define TARVOPALM_SERVICE_PARITIES_H

#include <string>
#include <vector>

namespace RateService {

// From Since on (until Until, when it ended; "" while it holds), one unit
// of Anchor is UnitsPerAnchor units of Code.
struct TParity {
  std::string Code;
  std::string Anchor;
  std::string Since;  // YYYY-MM-DD
  std::string Until;  // the last day it held, or ""
  double UnitsPerAnchor;
};
const std::vector<TParity>& Parities();

// The parity of code that holds on date (YYYY-MM-DD); null for none.
const TParity* ParityOn(const std::string& code, const std::string& date);

}  // namespace RateService

#endif
