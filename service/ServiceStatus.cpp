/*
 * Builds a snapshot of the store for the status outputs and turns it into a line of text or a JSON
 * document. RecordFetch leaves each fetch's time and result as text settings; ReadStatus reads
 * them back under the same keys, joins them with the store's summary and the day served now, and
 * fills one TServiceStatus. ReadinessText and StatusJson work from that value without touching the
 * store. KeepSchedule and ServingOfStore are a similar pair, writing the schedule as text and
 * reading it back.
 */
#include "service/ServiceStatus.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "service/Clock.h"
#include "service/sources/Calendar.h"
#include "service/sources/RateSources.h"

namespace RateService {
namespace {

// The store's setting that holds the schedule the service runs by.
constexpr const char* ScheduleKey = "schedule";

// The store's setting that holds a source's latest fetch: "TIME RESULT".
std::string LastFetchKey(const std::string& source) { return "last fetch: " + source; }
// And its latest success: "TIME".
std::string LastSuccessKey(const std::string& source) { return "last success: " + source; }

// The reverse of FetchResultName, found by comparing with the name of each entry of FetchResults.
// A result missing from that array would be written by RecordFetch but read back as unknown, so
// the array must grow with the enum.
std::optional<TFetchResult> FetchResultNamed(const std::string& name) {
  for (const TFetchResult result : FetchResults)
    if (name == FetchResultName(result)) return result;
  return std::nullopt;
}

}  // namespace

// These names are stored in the notes as well as shown: changing one makes the notes already in a
// store unreadable to FetchResultNamed.
const char* FetchResultName(TFetchResult result) {
  switch (result) {
    case TFetchResult::Imported: return "imported";
    case TFetchResult::NotModified: return "not modified";
    case TFetchResult::Failed: return "failed";
  }
  return "failed";
}

TResult<void> RecordFetch(TRateStore& store, const std::string& source, TFetchResult result, std::int64_t time) {
  // Gives for example "1718377331 not modified". The name may hold a blank itself, so the reader
  // splits at the first one.
  TARVO_TRY(store.SetSetting(LastFetchKey(source), std::to_string(time) + " " + FetchResultName(result)));
  if (result == TFetchResult::Failed) return {};
  return store.SetSetting(LastSuccessKey(source), std::to_string(time));
}

// Does not fail as a whole: what cannot be read leaves its field at the default, and an unreadable
// summary puts its message in Problem.
TServiceStatus ReadStatus(TRateStore& store, const TServing& serving) {
  TServiceStatus status;
  const TResult<TStoreSummary> summary = store.Summary();
  if (summary) {
    status.Days = summary.Value().Days;
    status.FirstDay = summary.Value().FirstDay;
    status.LatestDay = summary.Value().LatestDay;
    status.Healthy = status.Days > 0;
    if (!status.Healthy) status.Problem = "the store holds no day yet";
  } else {
    status.Problem = summary.Message();
  }
  // The current day and the current answer; a store that cannot be read
  // says so above.
  std::optional<TMergedDay> answer;
  if (status.Healthy) {
    const TResult<TServedState> state = ReadServedState(store);
    if (state) {
      const TClock& clock = serving.Clock ? *serving.Clock : ServiceClock();
      const TCurrentDay current = CurrentDayAt(state.Value(), serving.Schedule, clock.Now(), serving.Fetching);
      status.CurrentDay = current.Day;
      status.Behind = current.Behind;
      if (!current.Day.empty())
        if (TResult<std::optional<TMergedDay>> merged = MergeFromStore(store, current.Day, SourceNames()); merged)
          answer = std::move(merged).Value();
    }
  }
  // CurrentDay also stays empty when the served state could not be read, so a healthy store can
  // still be not ready.
  status.Ready = status.Healthy && !status.CurrentDay.empty() && !status.Behind;
  for (const TRateSource& source : RateSources()) {
    TSourceStatus entry;
    entry.Name = source.Name;
    if (summary) {
      const auto latest = summary.Value().LatestDayBySource.find(entry.Name);
      if (latest != summary.Value().LatestDayBySource.end()) entry.LatestDay = latest->second;
    }
    // A crossing's key is the source's name, a blank and the day. The blank is part of the prefix
    // compared, so that a day of a source AB is not taken for one of a source A.
    if (answer)
      for (auto crossing = answer->Crossings.rbegin(); crossing != answer->Crossings.rend(); ++crossing)
        if (crossing->first.rfind(entry.Name + " ", 0) == 0)
          entry.InCurrentAnswer.push_back(
              {crossing->first.substr(entry.Name.size() + 1), crossing->second.Through, crossing->second.StandIn});
    // A note that cannot be read, or that this build does not know, is
    // shown as no fetch.
    if (const TResult<std::string> note = store.Setting(LastFetchKey(entry.Name)); note) {
      const std::string& text = note.Value();
      const std::size_t blank = text.find(' ');
      if (blank != std::string::npos && blank > 0) {
        const std::optional<TFetchResult> result = FetchResultNamed(text.substr(blank + 1));
        std::int64_t time = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + blank, time);
        // The number must fill the whole text before the blank: "12x failed" is refused, since
        // parsing ends at the x. Time and result are set together or not at all.
        if (result && error == std::errc() && end == text.data() + blank && time >= 0) {
          entry.LastFetch = time;
          entry.Result = result;
        }
      }
    }
    if (const TResult<std::string> note = store.Setting(LastSuccessKey(entry.Name)); note && !note.Value().empty()) {
      std::int64_t time = 0;
      const std::string& text = note.Value();
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), time);
      if (error == std::errc() && end == text.data() + text.size() && time >= 0) entry.LastSuccess = time;
    }
    status.Sources.push_back(std::move(entry));
  }
  return status;
}

// A setting that cannot be read or parsed leaves the schedule TServing starts with.
TServing ServingOfStore(TRateStore& store) {
  TServing serving;
  if (const TResult<std::string> kept = store.Setting(ScheduleKey); kept)
    if (const std::optional<TSchedule> schedule = ReadScheduleText(kept.Value())) serving.Schedule = *schedule;
  return serving;
}

TResult<void> KeepSchedule(TRateStore& store, const TSchedule& schedule) {
  return store.SetSetting(ScheduleKey, ScheduleText(schedule));
}

// The order of the tests matters: Problem is filled for an unhealthy status, and once Ready, bad
// health and Behind are ruled out, an empty CurrentDay is the reason left.
std::string ReadinessText(const TServiceStatus& status) {
  if (status.Ready) return "ready";
  if (!status.Healthy) return "not ready: " + status.Problem;
  if (status.Behind) return "behind: " + BehindText(*status.Behind);
  return "not ready: no day held is current yet";
}

std::string StatusJson(const TServiceStatus& status, const std::string& version) {
  // A default-made JSON value is null, so a missing day is told as null and not as an empty text.
  const auto dayOrNull = [](const std::string& day) { return day.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(day); };
  nlohmann::ordered_json document;
  document["version"] = version;
  document["healthy"] = status.Healthy;
  if (!status.Healthy) document["problem"] = status.Problem;
  document["ready"] = status.Ready;
  document["current_day"] = dayOrNull(status.CurrentDay);
  if (status.Behind)
    document["behind"] = {{"source", status.Behind->Source},
                          {"day", status.Behind->Day},
                          {"due_since", UtcTimestamp(status.Behind->DueSince)}};
  else
    document["behind"] = nullptr;
  document["days_held"] = status.Days;
  document["first_day"] = dayOrNull(status.FirstDay);
  document["latest_day"] = dayOrNull(status.LatestDay);
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const TSourceStatus& source : status.Sources) {
    nlohmann::ordered_json entry;
    entry["name"] = source.Name;
    entry["last_fetch"] = source.LastFetch ? nlohmann::ordered_json(UtcTimestamp(*source.LastFetch)) : nullptr;
    entry["result"] = source.Result ? nlohmann::ordered_json(FetchResultName(*source.Result)) : nullptr;
    entry["latest_day"] = dayOrNull(source.LatestDay);
    nlohmann::ordered_json answered = nlohmann::ordered_json::array();
    for (const TAnsweredDay& day : source.InCurrentAnswer)
      answered.push_back({{"day", day.Day}, {"crossed_with", day.CrossedWith}, {"stand_in", day.StandIn}});
    entry["in_current_answer"] = std::move(answered);
    sources.push_back(std::move(entry));
  }
  document["sources"] = std::move(sources);
  // Outside text (a store's error) may hold any byte: replaced, never thrown over.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string UtcTimestamp(std::int64_t unixTime) {
  const TCivilTime time = CivilTime(unixTime);
  // Other years would break the fixed width of four digits.
  if (time.Date.Year < 0 || time.Date.Year > 9999) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(time.Date.Year),
                time.Date.Month, time.Date.Day, time.Hour, time.Minute, time.Second);
  return text;
}

}  // namespace RateService
