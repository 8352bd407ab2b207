// The handheld application's currency list: a currency's position in it
// is its entry in the rate table and its basis index. The conduit, the
// HotSync host's --currencies and the rate service share this one list.
#ifndef TARVOPALM_CURRENCIES_H
#define TARVOPALM_CURRENCIES_H

constexpr int CurrencyCount = 166;

extern const char* const CurrencyCodes[CurrencyCount];
extern const char* const CurrencyNames[CurrencyCount];

#endif
