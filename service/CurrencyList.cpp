#include "service/CurrencyList.h"

namespace RateService {

// The same list, in the same order, as the conduit's rate table.
const char* const HandheldCurrencies[HandheldCurrencyCount] = {
    "AFA", "ALL", "DZD", "ADF", "ADP", "AON", "ARS", "AWG", "AUD", "ATS", "BHD", "BDT", "BBD", "BEF",
    "BZD", "BMD", "BTN", "BOB", "BWP", "BRL", "GBP", "BND", "BIF", "XOF", "XAF", "KHR", "CAD", "CVE",
    "KYD", "CLP", "CNY", "COP", "KMF", "CRC", "HRK", "CUP", "CYP", "CZK", "DKK", "DJF", "DOP", "NLG",
    "XCD", "ECS", "EGP", "SVC", "EEK", "ETB", "EUR", "FKP", "FJD", "FIM", "FRF", "GMD", "DEM", "GHC",
    "GIP", "XAU", "GRD", "GTQ", "GNF", "GYD", "HTG", "HNL", "HKD", "HUF", "ISK", "INR", "IDR", "IQD",
    "IEP", "ILS", "ITL", "JMD", "JPY", "JOD", "KZT", "KES", "KRW", "KWD", "LAK", "LVL", "LBP", "LSL",
    "LRD", "LYD", "LTL", "LUF", "MOP", "MKD", "MGF", "MWK", "MYR", "MVR", "MTL", "MRO", "MUR", "MXN",
    "MDL", "MNT", "MAD", "MZM", "MMK", "NAD", "NPR", "ANG", "NZD", "NIO", "NGN", "KPW", "NOK", "OMR",
    "XPF", "PKR", "XPD", "PAB", "PGK", "PYG", "PEN", "PHP", "XPT", "PLN", "PTE", "QAR", "ROL", "RUB",
    "WST", "STD", "SAR", "SCR", "SLL", "XAG", "SGD", "SKK", "SIT", "SBD", "SOS", "ZAR", "ESP", "LKR",
    "SHP", "SDD", "SRG", "SZL", "SEK", "CHF", "SYP", "TWD", "TZS", "THB", "TOP", "TTD", "TND", "TRL",
    "USD", "AED", "UGX", "UAH", "UZS", "VUV", "VEB", "VND", "YER", "YUM", "ZMK", "ZWD",
};

}  // namespace RateService
