// The rate sources, one row each: the name its rows carry in the store,
// how its documents are read, where they are fetched from (each address an
// option of its own, with its default), its API key, and how often it
// publishes. Everything that differs between sources is here: the options
// and --help, the order in which sources rank, the updater's work and the
// fuzz target come from this table.
#ifndef TARVOPALM_SERVICE_RATESOURCES_H
#define TARVOPALM_SERVICE_RATESOURCES_H

#include <string>
#include <string_view>
#include <vector>

#include "service/sources/RateDocument.h"

namespace RateService {

// What one address of a source gives.
enum class TFeed {
  Latest,   // its latest document, fetched every round
  History,  // every day it has published: imported once per address, and
            // again to fill a gap in the store longer than Recent holds
  Recent,   // its days of the last weeks: to fill a gap in the store
  Range,    // the days from {start} to {end} (YYYY-MM-DD): to fill a gap,
            // or the whole history from Since on, range by range
  Day,      // one day, the address holding DayPlaceholder: asked for the
            // primary source's days of the last week that this one lacks
};
constexpr std::string_view DayPlaceholder = "{date}";  // YYYY-MM-DD
constexpr std::string_view RangeStartPlaceholder = "{start}";
constexpr std::string_view RangeEndPlaceholder = "{end}";
constexpr std::string_view TablePlaceholder = "{table}";

struct TFeedRow {
  TFeed Feed;
  const char* Option;   // "ecb-daily" is --ecb-daily. Rows of one family may
                        // share a feed's option: its value is then each one's
  const char* Value;    // its value in --help: "URL|PATH"
  const char* Default;  // "": not fetched unless given
  const char* Help;     // the rest of its line in --help
  // A Range feed: what {table} stands for, the first day the source
  // published, and the most days one address may ask for.
  const char* Table = "";
  const char* Since = "";
  unsigned MaxRangeDays = 0;
};

// A source that needs an API key: sent to this source's addresses only.
struct TKeyRow {
  const char* Option = nullptr;    // a file holding the key; null: no key
  const char* Variable = nullptr;  // else the key from this environment variable
  const char* Help = nullptr;
};

// The days a source publishes on.
enum class TPublishing {
  Weekdays,            // every weekday
  TargetDays,          // every weekday but the TARGET system's closing days (the euro rates)
  PolishBusinessDays,  // every weekday but Poland's public holidays
  PolishWednesdays,    // each Wednesday, or the business day before it when that is a holiday
};

struct TRateSource {
  const char* Name;  // in the store's rows: never renamed once rows exist
  TDocumentParser Parse;
  TDayReader ReadByDay;  // null: its documents are read whole
  // How many days older than the answer's day its values may be and still
  // count: a daily source 4 (a long weekend), a weekly one 8.
  unsigned RhythmDays;
  TPublishing Publishing;  // also the day after which a day of it is missing
  // The fewest of the handheld's currencies a day of it may carry (a
  // source of metals alone: 1).
  unsigned MinCodes;
  // The base its format implies (the euro rates' EUR, the Polish tables'
  // PLN); null when each document names its own, and a day must then hold
  // its base at 1 or the euro.
  const char* ImpliedBase;
  std::vector<TFeedRow> Feeds;
  TKeyRow Key;
  // --no-FAMILY leaves out every source of the family; null: none.
  const char* Family = nullptr;
  // When it publishes a day, "HH:MM" in Central European time (the
  // default of --published-at); null: not scheduled.
  const char* PublishedAt = nullptr;
  // The source whose day of the same date holds the euro in this source's
  // base (the Polish table A for every Polish source): its values are
  // crossed with that day's euro rate, fixed at the same moment as theirs.
  // Null: rebased through the primary's rate of the base.
  const char* CrossedWith = nullptr;
};

// In the order of rank: a currency of a day comes from the first source
// that has it. The first is the primary source, whose days are the days
// answered.
const std::vector<TRateSource>& RateSources();
const TRateSource& PrimarySource();
// The sources' names in that order.
std::vector<std::string> SourceNames();
// The row of that name; null for none.
const TRateSource* SourceNamed(const std::string& name);

}  // namespace RateService

#endif
