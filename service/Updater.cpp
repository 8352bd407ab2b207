#include "service/Updater.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

namespace RateService {
namespace {

constexpr unsigned FirstRetrySeconds = 30;
constexpr int JsonHistoryDays = 7;  // how far back missing days are filled in

void Log(const std::string& line) { std::fprintf(stderr, "rate-service: %s\n", line.c_str()); }

std::string IsoDay(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// A long-running service on a small machine: the memory a history import
// took goes back to the system once it is done.
void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace

bool TUpdater::ImportFrom(const char* source, TFormat format, const std::string& url) {
  TFetchResult fetched = Fetch(url, Store.Validators(url), Settings.Fetch);
  if (fetched.Outcome == TFetchOutcome::NotModified) {
    Log("source " + url + ": not modified");
    return true;
  }
  if (fetched.Outcome == TFetchOutcome::Failed) {
    Log("source " + url + ": fetch failed: " + fetched.Error + "; stored days unchanged");
    return false;
  }
  const auto rejected = [&url](const std::string& problem) {
    Log("source " + url + ": rejected: " + problem + "; stored days unchanged");
    return false;
  };
  const auto imported = [this, &url](std::size_t count, const std::string& first, const std::string& last) {
    Book.Invalidate();
    Log("source " + url + ": imported " + std::to_string(count) + (count == 1 ? " day " : " days ") + first +
        (count > 1 ? " to " + last : ""));
    return true;
  };

  std::string problem;
  if (format == TFormat::EcbXml) {
    // A day at a time, each checked before it is stored, in one
    // transaction that keeps nothing unless every day passed: the history
    // file is never held as a whole document.
    std::set<std::string> seen;
    const bool stored = Store.ImportDays(
        source,
        [&](const TRateStore::TDayStore& store) {
          std::string stop = ReadEcbXmlDays(fetched.Body, [&](TDayRates& day) {
            if (std::string fault = ValidateDay(day); !fault.empty()) return fault;
            if (!seen.insert(day.Date).second) return "the day " + day.Date + " appears twice";
            return store(day);
          });
          if (stop.empty() && seen.empty()) stop = "the document holds no day of rates";
          return stop;
        },
        url, fetched.State, problem);
    if (stored) return imported(seen.size(), *seen.begin(), *seen.rbegin());
    if (problem != NotInPublishedShape) return rejected(problem);
    problem.clear();  // another layout: read as one document below
  }

  const TParseResult parsed = format == TFormat::EcbXml ? ParseEcbXml(fetched.Body) : ParseJsonRates(fetched.Body);
  std::string().swap(fetched.Body);  // not kept while it is stored
  problem = parsed.Document ? ValidateDocument(*parsed.Document) : parsed.Error;
  if (problem.empty()) Store.Import(source, *parsed.Document, url, fetched.State, problem);
  if (!problem.empty()) return rejected(problem);
  const std::vector<TDayRates>& days = parsed.Document->Days;
  return imported(days.size(), days.front().Date, days.back().Date);
}

bool TUpdater::FillJsonHistory() {
  if (Settings.JsonHistory.empty()) return true;
  // The week up to the latest day held: the days a conduit most likely asks for.
  const std::optional<std::string> latest = Store.DayOnOrBefore("");
  if (!latest) return true;
  std::tm day{};
  day.tm_year = std::atoi(latest->substr(0, 4).c_str()) - 1900;
  day.tm_mon = std::atoi(latest->substr(5, 2).c_str()) - 1;
  day.tm_mday = std::atoi(latest->substr(8, 2).c_str());
  const std::string from = IsoDay(timegm(&day) - JsonHistoryDays * 86400), to = *latest;
  const std::vector<std::string> euroDays = Store.SourceDays(EcbSource, from, to);
  const std::vector<std::string> jsonDays = Store.SourceDays(JsonSource, from, to);
  bool ok = true;
  for (const std::string& day : euroDays) {
    if (std::find(jsonDays.begin(), jsonDays.end(), day) != jsonDays.end()) continue;
    std::string url = Settings.JsonHistory;
    const std::size_t mark = url.find("{date}");
    if (mark == std::string::npos) break;
    url.replace(mark, 6, day);
    ok = ImportFrom(JsonSource, TFormat::Json, url) && ok;
  }
  return ok;
}

bool TUpdater::UpdateAll() {
  bool ok = true;
  if (!Settings.EcbHistory.empty()) {
    const std::string key = "history imported: " + Settings.EcbHistory;
    if (Store.Setting(key).empty()) {
      if (ImportFrom(EcbSource, TFormat::EcbXml, Settings.EcbHistory)) Store.SetSetting(key, "yes");
      else ok = false;
      ReleaseFreeMemory();
    }
  }
  return UpdateDaily() && ok;
}

bool TUpdater::UpdateDaily() {
  bool ok = true;
  if (!Settings.EcbDaily.empty()) ok = ImportFrom(EcbSource, TFormat::EcbXml, Settings.EcbDaily) && ok;
  if (!Settings.JsonLatest.empty()) ok = ImportFrom(JsonSource, TFormat::Json, Settings.JsonLatest) && ok;
  return FillJsonHistory() && ok;
}

void TUpdater::Start(unsigned refreshSeconds, bool lastRoundFailed) {
  Worker = std::thread([this, refreshSeconds, lastRoundFailed] {
    unsigned failures = lastRoundFailed ? 1 : 0;
    for (;;) {
      unsigned wait = refreshSeconds;
      if (failures > 0) {
        const unsigned shift = std::min(failures - 1, 16u);
        wait = std::min<unsigned long long>(refreshSeconds, (unsigned long long)FirstRetrySeconds << shift);
      }
      {
        std::unique_lock<std::mutex> guard(Lock);
        if (Wake.wait_for(guard, std::chrono::seconds(wait), [this] { return Stopping; })) return;
      }
      // The history is tried again too, as long as it has not come in.
      failures = UpdateAll() ? 0 : failures + 1;
    }
  });
}

void TUpdater::Stop() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
  }
  Wake.notify_all();
  if (Worker.joinable()) Worker.join();
}

}  // namespace RateService
