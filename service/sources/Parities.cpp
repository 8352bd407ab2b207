// Each row says who fixed the parity. Parities older than the service's
// first day (1999-01-04) are given from 1999-01-01, the year of their start
// in the comment.
#include "service/sources/Parities.h"

namespace RateService {

namespace {

const std::vector<TParity> Table = {
    // To the euro, from its first day, at the French franc's and the
    // escudo's old parities: Council Decision 98/683/EC (the CFA francs,
    // 1 FRF = 100 XOF or XAF; the Comorian franc, 1 FRF = 75 KMF) and
    // 98/744/EC (the Cape Verde escudo, by its agreement with Portugal);
    // the CFP franc, 1,000 XPF = 8.38 EUR, as France fixed it.
    {"XOF", "EUR", "1999-01-01", "", 655.957},
    {"XAF", "EUR", "1999-01-01", "", 655.957},
    {"KMF", "EUR", "1999-01-01", "", 491.96775},
    {"XPF", "EUR", "1999-01-01", "", 1000 / 8.38},
    {"CVE", "EUR", "1999-01-01", "", 110.265},

    // To the US dollar, by the issuing authority.
    {"BMD", "USD", "1999-01-01", "", 1},         // Bermuda Monetary Authority, at par since 1972
    {"KYD", "USD", "1999-01-01", "", 1 / 1.2},   // Cayman Islands Monetary Authority, CI$1 = US$1.20 since 1974
    {"PAB", "USD", "1999-01-01", "", 1},         // Panama's monetary agreement with the United States, 1904
    {"BBD", "USD", "1999-01-01", "", 2},         // Central Bank of Barbados, since 1975
    {"BZD", "USD", "1999-01-01", "", 2},         // Central Bank of Belize, since 1976
    {"XCD", "USD", "1999-01-01", "", 2.7},       // Eastern Caribbean Central Bank, since 1976
    {"DJF", "USD", "1999-01-01", "", 177.721},   // Central Bank of Djibouti, a currency board, since 1973
    {"AWG", "USD", "1999-01-01", "", 1.79},      // Centrale Bank van Aruba, since 1986
    // Centrale Bank van Curaçao en Sint Maarten, since 1971; the Caribbean
    // guilder that took its place at par in 2025 keeps the parity.
    {"ANG", "USD", "1999-01-01", "", 1.79},
    {"BHD", "USD", "1999-01-01", "", 0.376},     // Central Bank of Bahrain, since 1980
    {"OMR", "USD", "1999-01-01", "", 0.3845},    // Central Bank of Oman, since 1986
    {"QAR", "USD", "1999-01-01", "", 3.64},      // Qatar Central Bank, since 1980, by decree since 2001
    {"SAR", "USD", "1999-01-01", "", 3.75},      // Saudi Central Bank, since 1986
    {"AED", "USD", "1999-01-01", "", 3.6725},    // Central Bank of the UAE, since 1980
    {"JOD", "USD", "1999-01-01", "", 0.709},     // Central Bank of Jordan, since 1995

    // At par with sterling: the currency notes of the Falkland Islands,
    // St Helena and Gibraltar, by their governments' currency laws.
    {"FKP", "GBP", "1999-01-01", "", 1},
    {"SHP", "GBP", "1999-01-01", "", 1},
    {"GIP", "GBP", "1999-01-01", "", 1},

    // At par with the rand in the Common Monetary Area, by its agreements.
    {"LSL", "ZAR", "1999-01-01", "", 1},
    {"NAD", "ZAR", "1999-01-01", "", 1},
    {"SZL", "ZAR", "1999-01-01", "", 1},

    // To the Indian rupee: the Royal Monetary Authority of Bhutan, at par
    // since 1974; Nepal Rastra Bank, 1.60 rupees since 1993.
    {"BTN", "INR", "1999-01-01", "", 1},
    {"NPR", "INR", "1999-01-01", "", 1.6},

    // Brunei's and Singapore's Currency Interchangeability Agreement, 1967.
    {"BND", "SGD", "1999-01-01", "", 1},
    // Monetary Authority of Macao: 103 patacas to 100 Hong Kong dollars.
    {"MOP", "HKD", "1999-01-01", "", 1.03},
};

}  // namespace

const std::vector<TParity>& Parities() { return Table; }

const TParity* ParityOn(const std::string& code, const std::string& date) {
  for (const TParity& parity : Table)
    if (parity.Code == code && parity.Since <= date && (parity.Until.empty() || date <= parity.Until)) return &parity;
  return nullptr;
}

}  // namespace RateService
