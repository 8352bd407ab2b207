// The currencies of the handheld's list that were replaced since the list
// was made, and how each is served from its successor.
#ifndef TARVOPALM_SERVICE_SUCCESSIONS_H
#define TARVOPALM_SERVICE_SUCCESSIONS_H

#include <map>
#include <string>
#include <vector>

namespace RateService {

// From Since on, one unit of Successor is UnitsPerSuccessor units of Code.
struct TSuccession {
  std::string Code;
  std::string Successor;
  std::string Since;  // YYYY-MM-DD
  double UnitsPerSuccessor;
};
const std::vector<TSuccession>& Successions();

// Whether code was replaced, or redenominated under the same code, after
// the day after and on or before until (YYYY-MM-DD): a move of its rate by
// the factor of the change is then no fault of the source.
bool RedenominatedBetween(const std::string& code, const std::string& after, const std::string& until);

// Sets in ratesInBase (units per one base unit, for that date) every
// replaced currency whose change is on or before date from its successor,
// where the successor is present: after the change the successor decides,
// over a value a source still carries for the old code. Before the change,
// or without a successor, a source's own value stands.
void AddReplacedCurrencies(const std::string& date, std::map<std::string, double>& ratesInBase);
// The same for rates in base, which is then present at 1 whether or not the
// map holds it: the euro's legacy currencies follow from rates in EUR.
void AddReplacedCurrencies(const std::string& date, const std::string& base,
                           std::map<std::string, double>& ratesInBase);

}  // namespace RateService

#endif
