// Each replaced currency with the date of its change and the fixed factor
// the change defined, as the issuing central bank announced it. A chain (a
// code replaced, its successor replaced in turn) resolves link by link.
//
// Every code of the handheld's 166 is either served by a source directly,
// at a fixed parity (Parities.cpp), or through this table, except ZWD, the
// Zimbabwe dollar: redenominated three times, then abandoned in 2009; the
// dollar of 2019 is a new currency that no fixed factor ties to it.
// Codes that are absent here because they still exist (e.g. XOF, PAB, BTN,
// CUP) come from the sources or their parities.
#include "service/sources/Successions.h"

#include <optional>

namespace RateService {

namespace {

const std::vector<TSuccession> Table = {
    // The euro: the irrevocable conversion rates, units per euro.
    {"ATS", "EUR", "1999-01-01", 13.7603},
    {"BEF", "EUR", "1999-01-01", 40.3399},
    {"DEM", "EUR", "1999-01-01", 1.95583},
    {"ESP", "EUR", "1999-01-01", 166.386},
    {"FIM", "EUR", "1999-01-01", 5.94573},
    {"FRF", "EUR", "1999-01-01", 6.55957},
    {"IEP", "EUR", "1999-01-01", 0.787564},
    {"ITL", "EUR", "1999-01-01", 1936.27},
    {"LUF", "EUR", "1999-01-01", 40.3399},
    {"NLG", "EUR", "1999-01-01", 2.20371},
    {"PTE", "EUR", "1999-01-01", 200.482},
    // Andorra's franc and peseta were the French franc and the peseta at par.
    {"ADF", "EUR", "1999-01-01", 6.55957},
    {"ADP", "EUR", "1999-01-01", 166.386},
    {"GRD", "EUR", "2001-01-01", 340.750},
    {"SIT", "EUR", "2007-01-01", 239.640},
    {"CYP", "EUR", "2008-01-01", 0.585274},
    {"MTL", "EUR", "2008-01-01", 0.429300},
    {"SKK", "EUR", "2009-01-01", 30.1260},
    {"EEK", "EUR", "2011-01-01", 15.6466},
    {"LVL", "EUR", "2014-01-01", 0.702804},
    {"LTL", "EUR", "2015-01-01", 3.45280},
    {"HRK", "EUR", "2023-01-01", 7.53450},

    // Dollarisations: units per US dollar.
    {"ECS", "USD", "2000-09-09", 25000},
    {"SVC", "USD", "2001-01-01", 8.75},

    // Redenominations: old units per new unit.
    {"AON", "AOR", "1995-07-01", 1000},  // kwanza reajustado
    {"AOR", "AOA", "1999-12-01", 1000000},
    {"AFA", "AFN", "2002-10-07", 1000},
    {"SRG", "SRD", "2004-01-01", 1000},
    {"TRL", "TRY", "2005-01-01", 1000000},
    {"MGF", "MGA", "2005-01-01", 5},
    {"ROL", "RON", "2005-07-01", 10000},
    {"MZM", "MZN", "2006-07-01", 1000},
    {"SDD", "SDG", "2007-07-01", 100},
    {"GHC", "GHS", "2007-07-01", 10000},
    {"ZMK", "ZMW", "2013-01-01", 1000},
    {"MRO", "MRU", "2018-01-01", 10},
    {"STD", "STN", "2018-01-01", 1000},
    {"SLL", "SLE", "2022-07-01", 1000},

    // The Venezuelan bolivar: the bolivar fuerte of 1 January 2008 was
    // 1,000 bolivares, the bolivar soberano of 20 August 2018 100,000
    // bolivares fuertes (the central bank's monetary reconversions; the
    // third, below, kept the code VES).
    {"VEB", "VEF", "2008-01-01", 1000},
    {"VEF", "VES", "2018-08-20", 100000},
    // The Yugoslav dinar went on as the Serbian dinar at par, coded CSD in
    // the ISO list from July 2003 and RSD from 25 October 2006 (ISO 4217
    // amendment 134). The same money throughout: the days change no value
    // served.
    {"YUM", "CSD", "2003-07-03", 1},
    {"CSD", "RSD", "2006-10-25", 1},
};

// Redenominations that kept the code: from Since on, one unit under Code
// is OldUnitsPerNew units of what the code stood for before.
struct TSameCodeRedenomination {
  const char* Code;
  const char* Since;
  double OldUnitsPerNew;
};
const TSameCodeRedenomination SameCode[] = {
    // The bolivar digital of 1 October 2021, 1,000,000 bolivares
    // soberanos; most publications, the Polish tables among them, kept VES.
    {"VES", "2021-10-01", 1e6},
};

const TSuccession* SuccessionOf(const std::string& code) {
  static const std::map<std::string, const TSuccession*> index = [] {
    std::map<std::string, const TSuccession*> byCode;
    for (const TSuccession& link : Table) byCode.emplace(link.Code, &link);
    return byCode;
  }();
  const auto found = index.find(code);
  return found == index.end() ? nullptr : found->second;
}

// The factor by which what code stood for on from grew to what it stands
// for on until: its redenominations under the same code between the two.
double SameCodeFactor(const std::string& code, const std::string& from, const std::string& until) {
  double factor = 1;
  for (const TSameCodeRedenomination& change : SameCode)
    if (code == change.Code && from < change.Since && change.Since <= until) factor *= change.OldUnitsPerNew;
  return factor;
}

}  // namespace

const std::vector<TSuccession>& Successions() { return Table; }

bool RedenominatedBetween(const std::string& code, const std::string& after, const std::string& until) {
  if (const TSuccession* link = SuccessionOf(code); link && after < link->Since && link->Since <= until) return true;
  return SameCodeFactor(code, after, until) != 1;
}

void AddReplacedCurrencies(const std::string& date, const std::string& base,
                           std::map<std::string, double>& ratesInBase) {
  const std::map<std::string, double> given = ratesInBase;
  const auto valueOf = [&](const std::string& code) -> std::optional<double> {
    if (code == base) return 1.0;
    const auto found = given.find(code);
    return found == given.end() ? std::nullopt : std::optional<double>(found->second);
  };
  for (const TSuccession& start : Table) {
    if (date < start.Since) continue;  // not replaced yet: a source's own value stands
    // Follow the chain as far as the date reaches; the last code on it that
    // has a value is the one in use on that date, and decides.
    std::optional<double> value;
    double factor = 1;  // units of start.Code per unit of code, as code stood on since
    std::string code = start.Code, since = start.Since;
    for (int hops = 0; hops < 8; ++hops) {
      const TSuccession* link = SuccessionOf(code);
      if (!link || date < link->Since) break;
      factor *= SameCodeFactor(code, since, link->Since) * link->UnitsPerSuccessor;
      code = link->Successor;
      since = link->Since;
      if (const std::optional<double> successor = valueOf(code))
        value = *successor * factor * SameCodeFactor(code, since, date);
    }
    // Without a successor's value, a source's own value of the old code stands.
    if (value) ratesInBase[start.Code] = *value;
  }
}

void AddReplacedCurrencies(const std::string& date, std::map<std::string, double>& ratesInBase) {
  AddReplacedCurrencies(date, std::string(), ratesInBase);
}

}  // namespace RateService
