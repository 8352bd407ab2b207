// Placeholder until the rate request is built.
#include "conduit/RateRequest.h"

void RefreshRates() {}
void StartRateRequest(const std::string&) {}
