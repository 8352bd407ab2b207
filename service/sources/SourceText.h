// Reading the text of the sources' documents: numbers as they write them,
// and outside text quoted in an error line.
#ifndef TARVOPALM_SERVICE_SOURCETEXT_H
#define TARVOPALM_SERVICE_SOURCETEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace RateService {

// A decimal number read with "." whatever the locale; the whole text must
// be the number. Nothing for anything else.
std::optional<double> ParseDecimal(std::string_view text);

// Outside text for an error line: quoted, printable characters only, short.
std::string QuotedForError(std::string_view text);

// Three capital letters, as currency codes are written.
bool IsCurrencyCode(std::string_view code);
// The note of a day's key that is no currency code, which is left out.
std::string NotACodeNote(std::string_view key);

}  // namespace RateService

#endif
