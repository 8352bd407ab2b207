// The rate sources, one row each: the name its rows carry in the store,
// how its documents are read, where they are fetched from (each address an
// option of its own, with its default), its API key, and how often it
// publishes. Everything that differs between sources is here: the options
// and --help, the order in which sources rank, the updater's work and the
// fuzz target come from this table.
#ifndef TARVOPALM_SERVICE_RATESOURCES_H
#define TARVOPALM_SERVICE_RATESOURCES_H

#include <string_view>
#include <vector>

#include "service/sources/RateDocument.h"

namespace RateService {

// What one address of a source gives.
enum class TFeed {
  Latest,   // its latest document, fetched every round
  History,  // every day it has published: imported once per address
  Day,      // one day, the address holding DayPlaceholder: asked for the
            // primary source's days of the last week that this one lacks
};
constexpr std::string_view DayPlaceholder = "{date}";  // YYYY-MM-DD

struct TFeedRow {
  TFeed Feed;
  const char* Option;   // "ecb-daily" is --ecb-daily
  const char* Value;    // its value in --help: "URL|PATH"
  const char* Default;  // "": not fetched unless given
  const char* Help;     // the rest of its line in --help
};

// A source that needs an API key: sent to this source's addresses only.
struct TKeyRow {
  const char* Option = nullptr;    // a file holding the key; null: no key
  const char* Variable = nullptr;  // else the key from this environment variable
  const char* Help = nullptr;
};

struct TRateSource {
  const char* Name;  // in the store's rows: never renamed once rows exist
  TDocumentParser Parse;
  TDayReader ReadByDay;  // null: its documents are read whole
  // How many days old its latest day may be and still count: a daily
  // source 4 (a long weekend), a weekly one 8.
  unsigned RhythmDays;
  std::vector<TFeedRow> Feeds;
  TKeyRow Key;
};

// In the order of rank: a currency of a day comes from the first source
// that has it. The first is the primary source, whose days are the days
// answered.
const std::vector<TRateSource>& RateSources();
const TRateSource& PrimarySource();
// The sources' names in that order.
std::vector<std::string> SourceNames();

}  // namespace RateService

#endif
