// The rate request: its URLs, its header lines, and whether a reply was
// parsed.
#ifndef TARVOPALM_RATEREQUEST_H
#define TARVOPALM_RATEREQUEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Set once a reply has been parsed into the rate table during the current
// request; StartRateRequest clears it before the transfer.
extern bool ReplyParsed;

// The request URLs under the rate service base address.
std::string RateServiceBaseAddress();
std::string CurrentRatesUrl();
std::string DatedRatesUrl(unsigned day, unsigned month, unsigned year);

// Base64 (RFC 4648, with padding, no line breaks). The length in characters
// is also given as a 16-bit count, held at 65535 for longer texts.
std::string EncodeBase64(const uint8_t* bytes, std::size_t count, uint16_t* length = nullptr);

// Request header lines as "Name: value"; names compare without regard to
// letter case, up to the first ":" of a line. Setting replaces the first
// line of that name or appends one; removing deletes the first.
void SetHeaderLine(std::vector<std::string>& lines, const std::string& name, const std::string& value);
void RemoveHeaderLine(std::vector<std::string>& lines, const std::string& name);

#endif
