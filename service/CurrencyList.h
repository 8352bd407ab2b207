// The handheld's 166 currency codes, in the handheld's own order. The
// service answers only these.
#pragma once

namespace RateService {

constexpr int HandheldCurrencyCount = 166;
extern const char* const HandheldCurrencies[HandheldCurrencyCount];

}  // namespace RateService
