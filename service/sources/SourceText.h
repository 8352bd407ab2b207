// Helpers for reading the sources' documents: calendar dates as they write
// them (YYYY-MM-DD, UTC), numbers, and outside text quoted in an error line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RateService {

// Days since 1970-01-01 of a real calendar date written YYYY-MM-DD;
// nothing for anything else (2003-02-29, 2003-13-01, 2003-1-5, trailing text).
std::optional<std::int64_t> DayNumber(std::string_view date);
// The date YYYY-MM-DD of a day number.
std::string DateOfDayNumber(std::int64_t days);
// The UTC date of a Unix time.
std::string DateOfUnixTime(std::int64_t seconds);
// Today's UTC date as a day number.
std::int64_t TodayDayNumber();

// A decimal number read with "." whatever the locale; the whole text must
// be the number. Nothing for anything else.
std::optional<double> ParseDecimal(std::string_view text);

// The reference-rate XML parsed as one tree, whatever its shape; the
// published files are read a day at a time, with the same result.
struct TParseResult;
TParseResult ParseEcbXmlWhole(std::string_view body);

// Outside text for an error line: quoted, printable characters only, short.
std::string QuotedForError(std::string_view text);

}  // namespace RateService
