// The rate refresh: one HTTP GET of the current or the dated rates.
#ifndef TARVOPALM_RATEREQUEST_H
#define TARVOPALM_RATEREQUEST_H

#include <cstdint>
#include <string>

void RefreshRates();
void StartRateRequest(const std::string& url);

// Base64 (RFC 4648, with padding, no line breaks).
std::string EncodeBase64(const uint8_t* bytes, std::size_t count, uint16_t* length = nullptr);

#endif
