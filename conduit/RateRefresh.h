// The rate refresh: one HTTP GET of the current or the dated rates.
#ifndef TARVOPALM_RATEREFRESH_H
#define TARVOPALM_RATEREFRESH_H

#include <string>

// Loads the proxy settings and downloads the rates the control record asks
// for (clearing its dated-request bit), with the keep-alive window open.
void RefreshRates();
// One GET of url through the current form's HTTP component, direct or
// through the configured proxy.
void StartRateRequest(const std::string& url);

#endif
