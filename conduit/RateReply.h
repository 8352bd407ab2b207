// The refresh status of one download and the parsing of the rate
// service's reply into the rate table and the control record.
#ifndef TARVOPALM_RATEREPLY_H
#define TARVOPALM_RATEREPLY_H

#include <cstdint>
#include <string>
#include <string_view>

enum TRefreshStatus : uint8_t {
  RefreshNone = 0,
  RefreshInvalidHost = 1,
  RefreshHttpError = 2,
  RefreshConnectionFailed = 4,
  RefreshNoRates = 8,
};

extern uint8_t RefreshStatus;
extern std::string RefreshMessage;

// Records the outcome of the download; with RefreshNone it parses the
// current form's NMHTTP1 Body into the rate table and the control record.
void SetRefreshStatus(uint8_t status);

#endif
