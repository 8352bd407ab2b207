#include "service/Updater.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "service/Log.h"
#include "service/sources/Calendar.h"
#include "service/sources/Validate.h"

namespace RateService {
namespace {

constexpr unsigned FirstRetrySeconds = 30;
constexpr int DayFeedWindowDays = 7;  // how far back a day feed fills in missing days

// A long-running service on a small machine: the memory a history import
// took goes back to the system once it is done.
void ReleaseFreeMemory() { malloc_trim(0); }

TError Rejected(const TError& error) { return Failure("rejected: " + error.Message); }

}  // namespace

TSourceSettings DefaultSourceSettings() {
  TSourceSettings settings;
  for (const TRateSource& source : RateSources()) {
    TSourceConfig config;
    config.Source = &source;
    for (const TFeedRow& feed : source.Feeds) config.Urls.push_back(feed.Default);
    settings.Sources.push_back(std::move(config));
  }
  return settings;
}

// A day at a time, each checked before it is stored, in one transaction
// that keeps nothing unless every day passed: a history file is never held
// as a whole document. declined: the reader did not take this layout, and
// nothing was stored.
TResult<TUpdater::TImported> TUpdater::ImportByDay(const TSourceConfig& config, const std::string& url,
                                                   const std::string& body, const TFetchState& state,
                                                   bool& declined) {
  const TRateSource& source = *config.Source;
  std::set<std::string> seen;
  declined = false;
  const TResult<void> stored = m_store.ImportDays(
      source.Name,
      [&](const TRateStore::TDayStore& store) -> TResult<void> {
        const TReadByDay read = TARVO_TRY_VALUE(source.ReadByDay(body, [&](TDayRates& day) -> TResult<void> {
          if (m_stop.Stopped()) return Failure(FetchStoppedText);
          TARVO_TRY(ValidateDay(day));
          if (!seen.insert(day.Date).second) return Failure("the day " + day.Date + " appears twice");
          return store(day);
        }));
        declined = read == TReadByDay::Declined;
        if (declined) return Failure("declined");  // keeps none of the days read so far
        if (seen.empty()) return Failure("the document holds no day of rates");
        return {};
      },
      url, state);
  if (!stored) return declined ? stored.Error() : Rejected(stored.Error());
  return TImported{false, seen.size(), *seen.begin(), *seen.rbegin()};
}

TResult<TUpdater::TImported> TUpdater::ImportFrom(const TSourceConfig& config, const std::string& url) {
  TFetchOptions options = m_settings.Fetch;
  options.ApiKey = config.ApiKey;
  options.Stop = &m_stop;
  // A store that cannot be read now fetches the document whole; storing it
  // then says what is wrong.
  const TResult<TFetchState> previous = m_store.Validators(url);
  TResult<TFetched> fetched = Fetch(url, previous ? previous.Value() : TFetchState(), options);
  if (!fetched) return Failure("fetch failed: " + fetched.Message());
  if (fetched.Value().Outcome == TFetchOutcome::NotModified) return TImported{true, 0, {}, {}};
  std::string body = std::move(fetched.Value().Body);
  const TFetchState state = fetched.Value().State;

  const TRateSource& source = *config.Source;
  if (source.ReadByDay) {
    bool declined = false;
    TResult<TImported> byDay = ImportByDay(config, url, body, state, declined);
    if (!declined) return byDay;
    // Another layout: read as one document below.
  }
  const TResult<TRateDocument> parsed = source.Parse(body);
  std::string().swap(body);  // not kept while it is stored
  if (!parsed) return Rejected(parsed.Error());
  const std::vector<TDayRates>& days = parsed.Value().Days;
  if (TResult<void> valid = ValidateDocument(parsed.Value()); !valid) return Rejected(valid.Error());
  if (TResult<void> stored = m_store.Import(source.Name, parsed.Value(), url, state); !stored)
    return Rejected(stored.Error());
  return TImported{false, days.size(), days.front().Date, days.back().Date};
}

void TUpdater::Record(const TSourceConfig& config, TFetchResult result) {
  if (m_metrics) m_metrics->CountFetch(config.Source->Name, result);
  const TResult<void> noted = RecordFetch(m_store, config.Source->Name, result, std::time(nullptr));
  if (!noted) Log(std::string("source ") + config.Source->Name + ": its last fetch is not noted: " + noted.Message());
}

bool TUpdater::Update(const TSourceConfig& config, const std::string& url) {
  const TResult<TImported> imported = ImportFrom(config, url);
  if (!imported) {
    const std::string why = m_stop.Stopped() ? "not finished, the service is stopping" : imported.Message();
    Log("source " + url + ": " + why + "; stored days unchanged");
    Record(config, TFetchResult::Failed);
    return false;
  }
  const TImported& done = imported.Value();
  Record(config, done.NotModified ? TFetchResult::NotModified : TFetchResult::Imported);
  if (done.NotModified) {
    Log("source " + url + ": not modified");
    return true;
  }
  m_book.Invalidate();
  Log("source " + url + ": imported " + std::to_string(done.Days) + (done.Days == 1 ? " day " : " days ") +
      done.First + (done.Days > 1 ? " to " + done.Last : ""));
  return true;
}

bool TUpdater::FillDays(const TSourceConfig& config, const std::string& addressOfDay) {
  const std::size_t mark = addressOfDay.find(DayPlaceholder);
  if (mark == std::string::npos) return true;
  // The week up to the latest day held: the days a conduit most likely asks for.
  const TResult<std::optional<std::string>> latest = m_store.DayOnOrBefore("");
  if (!latest) {
    Log("source " + addressOfDay + ": " + latest.Message());
    return false;
  }
  if (!latest.Value()) return true;
  const std::string& to = *latest.Value();
  const std::string from = DateOfDayNumber(DayNumber(to).value_or(0) - DayFeedWindowDays);
  const TResult<std::vector<std::string>> primaryDays = m_store.SourceDays(PrimarySource().Name, from, to);
  const TResult<std::vector<std::string>> ownDays = m_store.SourceDays(config.Source->Name, from, to);
  for (const TResult<std::vector<std::string>>* days : {&primaryDays, &ownDays}) {
    if (*days) continue;
    Log("source " + addressOfDay + ": " + days->Message());
    return false;
  }
  bool ok = true;
  for (const std::string& day : primaryDays.Value()) {
    if (m_stop.Stopped()) return false;
    const std::vector<std::string>& own = ownDays.Value();
    if (std::find(own.begin(), own.end(), day) != own.end()) continue;
    std::string url = addressOfDay;
    url.replace(mark, DayPlaceholder.size(), day);
    ok = Update(config, url) && ok;
  }
  return ok;
}

bool TUpdater::UpdateAll() {
  bool ok = true;
  for (const TSourceConfig& config : m_settings.Sources) {
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed) {
      const std::string& url = config.Urls[feed];
      if (config.Source->Feeds[feed].Feed != TFeed::History || url.empty()) continue;
      if (m_stop.Stopped()) return false;
      const std::string key = "history imported: " + url;
      // One that cannot be read is imported again: the days are replaced by the same.
      if (const TResult<std::string> imported = m_store.Setting(key); imported && !imported.Value().empty()) continue;
      if (Update(config, url)) {
        if (const TResult<void> noted = m_store.SetSetting(key, "yes"); !noted)
          Log("source " + url + ": " + noted.Message() + "; it is imported again next time");
      } else {
        ok = false;
      }
      ReleaseFreeMemory();
    }
  }
  return UpdateDaily() && ok;
}

bool TUpdater::UpdateDaily() {
  bool ok = true;
  for (const TFeed kind : {TFeed::Latest, TFeed::Day}) {
    for (const TSourceConfig& config : m_settings.Sources) {
      for (std::size_t feed = 0; feed < config.Urls.size(); ++feed) {
        const std::string& url = config.Urls[feed];
        if (config.Source->Feeds[feed].Feed != kind || url.empty()) continue;
        if (m_stop.Stopped()) return false;
        ok = (kind == TFeed::Latest ? Update(config, url) : FillDays(config, url)) && ok;
      }
    }
  }
  return ok;
}

void TUpdater::LogNextRound(bool failed, unsigned waitSeconds) {
  const std::string next = std::to_string(waitSeconds) + " s";
  const TResult<std::optional<std::string>> latest = m_store.DayOnOrBefore("");
  if (latest && !latest.Value())
    Log("the store is empty: every request answers 503 until the first import; next try in " + next);
  else if (failed)
    Log("a fetch failed (see above); next try in " + next);
  else
    Log("every source fetched; next round in " + next);
}

void TUpdater::Start(unsigned refreshSeconds) {
  m_worker = std::thread([this, refreshSeconds] {
    for (unsigned failures = 0;;) {
      // The history is tried again too, as long as it has not come in.
      failures = UpdateAll() ? 0 : failures + 1;
      if (m_stop.Stopped()) return;
      unsigned wait = refreshSeconds;
      if (failures > 0) {
        const unsigned shift = std::min(failures - 1, 16u);
        wait = std::min<unsigned long long>(refreshSeconds, (unsigned long long)FirstRetrySeconds << shift);
      }
      // What a failed import left in the write-ahead file (a full disk's
      // worth) goes, with the notes of the round's fetches written after it.
      if (failures > 0) m_store.TruncateWriteAhead();
      LogNextRound(failures > 0, wait);
      std::unique_lock<std::mutex> guard(m_lock);
      if (m_wake.wait_for(guard, std::chrono::seconds(wait), [this] { return m_stopping; })) return;
    }
  });
}

void TUpdater::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_stop.Stop();
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

}  // namespace RateService
