// The refresh status of one download and the parsing of the rate
// service's reply into the rate table and the control record.
#ifndef TARVOPALM_RATEREPLY_H
#define TARVOPALM_RATEREPLY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "conduit/HandheldData.h"

enum TRefreshStatus : uint8_t {
  RefreshNone = 0,
  RefreshInvalidHost = 1,
  RefreshHttpError = 2,
  RefreshConnectionFailed = 4,
  RefreshNoRates = 8,
};

extern uint8_t RefreshStatus;
extern std::string RefreshMessage;

// Records the outcome of the download. A failure status sets its refresh
// message (a value without one leaves the message as it was). RefreshNone
// parses body, the reply's body, into the rate table and the control record
// with the local clock at hand. Returns false only when that parse failed
// (TReplyParse::DateNumberTooLarge): then nothing was touched and the status
// stays none.
bool SetRefreshStatus(uint8_t status, std::string_view body = std::string_view());

enum class TReplyParse {
  Parsed,
  // A date number that passed its separator test exceeds 2147483647.
  DateNumberTooLarge,
};

// Parses a reply body into RateTable and ControlRecord. localNow is the
// reply's date and time when the body carries no complete "DATE=".
TReplyParse ParseRateReply(std::string_view body, const TStampFields& localNow);

// The number that a value text gives: optional leading spaces, an optional
// sign, digits with an optional "." part, an optional exponent; "." is the
// separator whatever the locale. The longest leading part in that syntax
// counts; none, or a result that is not finite, gives 0.
double ConvertRateText(std::string_view text);

// The desktop's local date and time now.
TStampFields LocalClockNow();

#endif
