/*
 * Keeps the store supplied with the sources' days: a worker thread runs a round, works out when
 * the next is due and sleeps until then or until stopped. A round imports the histories not yet
 * taken in, then the latest documents, then the days found missing around them. Each document
 * passes from Update or FillRanges through ImportFrom, which fetches it, to ImportDays, which
 * checks and stores it day by day. Settings in the store remember across restarts which histories,
 * gaps and cross days are done with. Stop reaches a running round through m_stop and a sleeping
 * worker through m_stopping and m_wake.
 */
#include "service/Updater.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "service/Log.h"
#include "service/ServiceStatus.h"
#include "service/UpdaterDetail.h"
#include "service/sources/Calendar.h"
#include "service/sources/Schedule.h"
#include "service/sources/Validate.h"

namespace RateService {
namespace {

constexpr unsigned FirstRetrySeconds = 30;
constexpr int DayFeedWindowDays = 7;  // how far back a day feed fills in missing days

TError Rejected(const TError& error) { return Failure("rejected: " + error.Message); }

// How many of a source's publishing days a fill's ranges must span before
// a 404 to every one of them means a wrong address rather than days the
// calendar did not know were holidays.
constexpr std::int64_t FewestDaysOfARange = 3;

// Days a source's recent feed reaches back: the euro rates' file of 90 days,
// less a margin for the days between its making and its fetching.
constexpr std::int64_t RecentReachDays = 80;

// The search goes on after the value put in, so a placeholder text inside the value is not
// replaced again.
std::string FillIn(std::string text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}


}  // namespace

// Urls runs parallel to the source's Feeds: the address at an index belongs to the feed row at the
// same index, and the loops below rely on it. Source points into the table RateSources() gives,
// which must outlive the settings.
TSourceSettings DefaultSourceSettings() {
  TSourceSettings settings;
  for (const TRateSource& source : RateSources()) {
    TSourceConfig config;
    config.Source = &source;
    for (const TFeedRow& feed : source.Feeds) config.Urls.push_back(feed.Default);
    settings.Sources.push_back(std::move(config));
  }
  settings.Schedule = DefaultSchedule();
  return settings;
}

// The store calls the outer function, which has the feeder hand over the days one at a time. An
// error from the day's handler ends the import, while a day that CheckDay refuses is noted,
// counted and passed over with success. What was done is gathered in imported, whose notes the
// caller can use even after a failure.
TResult<TReadByDay> TUpdater::ImportDays(const TSourceConfig& config, const std::string& url,
                                         const TFetchState& state, const TDayFeeder& feed, TImported& imported) {
  const TRateSource& source = *config.Source;
  std::set<std::string> seen;
  TReadByDay read = TReadByDay::Read;
  const TResult<void> stored = m_store.ImportDays(
      source.Name,
      [&](const TRateStore::TDayStore& store, const TRateStore::TDayBeforeRead& dayBefore) -> TResult<void> {
        read = TARVO_TRY_VALUE(feed([&](TDayRates& day) -> TResult<void> {
          // Asked before each day, so that a long history does not hold up Stop until its end.
          if (m_stop.Stopped()) return Failure(FetchStoppedText);
          // The document's structure and dates refuse it whole; the rest a day alone.
          TARVO_TRY(ValidateDate(day));
          if (!seen.insert(day.Date).second) return Failure("the day " + day.Date + " appears twice");
          for (const std::string& note : day.Skipped) imported.Notes.push_back(day.Date + ": " + note);
          const std::optional<TDayRates> previous = TARVO_TRY_VALUE(dayBefore(day.Date));
          TDayBefore before;
          before.Stored = previous ? &*previous : nullptr;
          const auto refused = m_refused.find(source.Name);
          // The refused day is shown to CheckDay just when it lies between the stored day before
          // and this one. With 10 June stored and 12 June refused, it counts for 13 June; once 12
          // June or a later day before this one is stored, it no longer does. Dates are
          // YYYY-MM-DD, so comparing them as text orders them by time.
          if (refused != m_refused.end() && refused->second.Date < day.Date &&
              (!previous || previous->Date < refused->second.Date))
            before.Refused = &refused->second;
          if (const TResult<void> fit = CheckDay(source, day, before); !fit) {
            imported.Notes.push_back("the day " + day.Date + " is refused: " + fit.Message());
            ++imported.Refused;
            // Keeps the newest refused day of the source; an older one does not displace it.
            if (refused == m_refused.end() || refused->second.Date < day.Date) m_refused[source.Name] = day;
            return {};
          }
          TARVO_TRY(store(day));
          ++imported.Days;
          // Found by comparing, since the days need not come in order of date.
          if (imported.First.empty() || day.Date < imported.First) imported.First = day.Date;
          if (day.Date > imported.Last) imported.Last = day.Date;
          return {};
        }));
        if (read == TReadByDay::Declined) return Failure("declined");  // keeps none of the days read so far
        if (seen.empty()) return Failure("the document holds no day of rates");
        if (imported.Days == 0) return Failure("no day of it is fit to store");
        return {};
      },
      url, state);
  // Tested before stored, because declining makes the store's call fail too, and that is no fault
  // of the document. The counts and notes start afresh for the caller's second reading.
  if (read == TReadByDay::Declined) {
    imported = TImported();
    return TReadByDay::Declined;
  }
  if (!stored) return Rejected(stored.Error());
  return TReadByDay::Read;
}

// Ends in one of four ways: an error, Empty for a 404 where the caller allows it, NotModified, or
// the counts of days stored and refused. Logging the outcome and recording it are left to the
// caller; the notes are logged here only when storing fails, as the caller then gets no TImported.
TResult<TUpdater::TImported> TUpdater::ImportFrom(const TSourceConfig& config, const std::string& url,
                                                  bool emptyWhenNotFound) {
  TFetchOptions options = m_settings.Fetch;
  options.ApiKey = config.ApiKey;
  options.Stop = &m_stop;
  // A store that cannot be read now fetches the document whole; storing it
  // then says what is wrong.
  const TResult<TFetchState> previous = m_store.Validators(url);
  TResult<TFetched, TFetchError> fetched = Fetch(url, previous ? previous.Value() : TFetchState(), options);
  TImported imported;
  if (!fetched && emptyWhenNotFound && fetched.Error().HttpStatus == 404) {
    imported.Empty = true;
    return imported;
  }
  if (!fetched) return Failure("fetch failed: " + fetched.Message());
  if (fetched.Value().Outcome == TFetchOutcome::NotModified) {
    imported.NotModified = true;
    return imported;
  }
  std::string body = std::move(fetched.Value().Body);
  const TFetchState state = fetched.Value().State;

  const TRateSource& source = *config.Source;
  // Notes of a failed import are logged too: they may say why it failed.
  const auto failed = [&](const TError& error) -> TResult<TImported> {
    for (const std::string& note : imported.Notes) Log("source " + url + ": " + note);
    return error;
  };
  if (source.ReadByDay) {
    const TResult<TReadByDay> read = ImportDays(
        config, url, state, [&](const TDayHandler& onDay) { return source.ReadByDay(body, onDay); }, imported);
    if (!read) return failed(read.Error());
    if (read.Value() == TReadByDay::Read) return imported;
    // Another layout: read as one document below.
  }
  TResult<TRateDocument> parsed = source.Parse(body);
  // Swapping with an empty string gives the memory back; clear() may keep it reserved.
  std::string().swap(body);  // not kept while it is stored
  if (!parsed) return Rejected(parsed.Error());
  if (TResult<void> valid = ValidateDocument(parsed.Value()); !valid) return Rejected(valid.Error());
  // The parsed document goes through the same day handler as one read by day, so both layouts meet
  // the same checks and counts.
  const TResult<TReadByDay> read = ImportDays(
      config, url, state,
      [&](const TDayHandler& onDay) -> TResult<TReadByDay> {
        for (TDayRates& day : parsed.Value().Days) TARVO_TRY(onDay(day));
        return TReadByDay::Read;
      },
      imported);
  if (!read) return failed(read.Error());
  return imported;
}

// The metrics are optional. A note that cannot be written is logged and goes no further: the
// fetch's own result stands.
void TUpdater::Record(const TSourceConfig& config, TFetchResult result) {
  if (m_metrics) m_metrics->CountFetch(config.Source->Name, result);
  const TResult<void> noted = RecordFetch(m_store, config.Source->Name, result, m_book.Clock().Now());
  if (!noted) LogWarning(std::string("source ") + config.Source->Name + ": its last fetch is not noted: " + noted.Message());
}

// Imports one address and reports it to the log, the metrics and the store. done is written on
// success alone; after an unchanged document its Last is empty, which Daily relies on.
bool TUpdater::Update(const TSourceConfig& config, const std::string& url, TImported* done) {
  m_fetchedThisRound.insert(url);
  const TResult<TImported> imported = ImportFrom(config, url);
  if (!imported) {
    // A stop makes the fetch or the import fail as well; its message is replaced so that the log
    // does not blame the source.
    const std::string why = m_stop.Stopped() ? "not finished, the service is stopping" : imported.Message();
    LogWarning("source " + url + ": " + why + "; stored days unchanged");
    Record(config, TFetchResult::Failed);
    return false;
  }
  const TImported& result = imported.Value();
  if (done) *done = result;
  Record(config, result.NotModified ? TFetchResult::NotModified : TFetchResult::Imported);
  if (result.NotModified) {
    Log("source " + url + ": not modified");
    return true;
  }
  for (const std::string& note : result.Notes) Log("source " + url + ": " + note);
  // Comes after the days are stored: invalidated earlier, the book could be filled again from the
  // old ones.
  m_book.Invalidate();
  Log("source " + url + ": imported " + std::to_string(result.Days) + (result.Days == 1 ? " day " : " days ") +
      result.First + (result.Days > 1 ? " to " + result.Last : "") +
      (result.Refused ? ", refused " + std::to_string(result.Refused) : ""));
  return true;
}

bool TUpdater::UpdateOnce(const TSourceConfig& config, const std::string& url) {
  // Just now imported (a first start's history): what it has is in the store.
  if (m_fetchedThisRound.count(url)) return true;
  return Update(config, url);
}

// Fetches, one address a day, the days of the window that the primary source holds and this one
// does not. The primary's days serve as the calendar, so days on which it has nothing are not
// asked for. An address without the placeholder, or an empty store, leaves nothing to do and
// counts as success.
bool TUpdater::FillDays(const TSourceConfig& config, const std::string& addressOfDay) {
  const std::size_t mark = addressOfDay.find(DayPlaceholder);
  if (mark == std::string::npos) return true;
  // The week up to the latest day held: the days a conduit most likely asks for.
  const TResult<std::optional<std::string>> latest = m_store.DayOnOrBefore("");
  if (!latest) {
    LogWarning("source " + addressOfDay + ": " + latest.Message());
    return false;
  }
  if (!latest.Value()) return true;
  const std::string& to = *latest.Value();
  // For a latest day of 2024-06-14 the window begins on 2024-06-07.
  const std::string from = DateOfDayNumber(DayNumber(to).value_or(0) - DayFeedWindowDays);
  const TResult<std::vector<std::string>> primaryDays = m_store.SourceDays(PrimarySource().Name, from, to);
  const TResult<std::vector<std::string>> ownDays = m_store.SourceDays(config.Source->Name, from, to);
  for (const TResult<std::vector<std::string>>* days : {&primaryDays, &ownDays}) {
    if (*days) continue;
    LogWarning("source " + addressOfDay + ": " + days->Message());
    return false;
  }
  bool ok = true;
  for (const std::string& day : primaryDays.Value()) {
    if (m_stop.Stopped()) return false;
    const std::vector<std::string>& own = ownDays.Value();
    if (std::find(own.begin(), own.end(), day) != own.end()) continue;
    // A fresh copy for each day, so that mark still points at the placeholder.
    std::string url = addressOfDay;
    url.replace(mark, DayPlaceholder.size(), day);
    // Update stands first in the condition: the other way round, one failed day would keep the
    // later ones from being tried.
    ok = Update(config, url) && ok;
  }
  return ok;
}

// Splits the days from one date to another, both included, into stretches the feed allows. With 31
// days at most, 2024-01-01 to 2024-03-10 becomes 1 to 31 January, 1 February to 2 March, and 3 to
// 10 March. They go oldest first, so that after a failure the days already stored join those held
// before, and FillGap can go on behind them. The whole fill is recorded as one fetch.
bool TUpdater::FillRanges(const TSourceConfig& config, std::size_t feed, const std::string& from,
                          const std::string& to) {
  const TFeedRow& row = config.Source->Feeds[feed];
  const std::int64_t first = DayNumber(from).value_or(0), last = DayNumber(to).value_or(0);
  // At least one day, or the loop below would not move on.
  const std::int64_t span = std::max<std::int64_t>(1, row.MaxRangeDays);
  std::size_t ranges = 0, notFound = 0, days = 0, refused = 0;
  std::string firstDay, lastDay;
  for (std::int64_t start = first; start <= last; start += span) {
    if (m_stop.Stopped()) return false;
    const std::string url = FillIn(FillIn(FillIn(config.Urls[feed], TablePlaceholder, row.Table), RangeStartPlaceholder,
                                         DateOfDayNumber(start)),
                                  RangeEndPlaceholder, DateOfDayNumber(std::min(last, start + span - 1)));
    const TResult<TImported> imported = ImportFrom(config, url, true);
    if (!imported) {
      LogWarning("source " + url + ": " + imported.Message() + "; the days from " + DateOfDayNumber(start) +
          " on are tried again later");
      Record(config, TFetchResult::Failed);
      return false;
    }
    for (const std::string& note : imported.Value().Notes) Log("source " + url + ": " + note);
    ++ranges;
    if (imported.Value().Empty) ++notFound;
    days += imported.Value().Days;
    refused += imported.Value().Refused;
    if (imported.Value().Days) {
      // The ranges ascend, so the first one with days gives the first day and the latest one gives
      // the last.
      if (firstDay.empty()) firstDay = imported.Value().First;
      lastDay = imported.Value().Last;
      // Done for each range, so that its days can be answered with while the later ones are still
      // being fetched.
      m_book.Invalidate();
    }
    Detail::ReleaseFreeMemory();
  }
  // The API answers 404 to a range without a day; to every range of days
  // on which the source publishes, the address is not the API's.
  std::int64_t publishing = 0;
  // Counting stops as soon as there are enough. A short stretch, such as a weekend or a single
  // day, stays below the bound, and its 404 is taken as no days.
  for (std::int64_t day = first; day <= last && publishing < FewestDaysOfARange; ++day)
    publishing += PublishesOn(config.Source->Publishing, day) ? 1 : 0;
  if (ranges > 0 && notFound == ranges && publishing >= FewestDaysOfARange) {
    Log(std::string("source ") + config.Source->Name + ": every range from " + from + " to " + to +
        " answered 404 Not Found, though the source publishes in it: is --" + row.Option + " right? (" +
        config.Urls[feed] + ")");
    Record(config, TFetchResult::Failed);
    return false;
  }
  Record(config, days ? TFetchResult::Imported : TFetchResult::NotModified);
  Log(std::string("source ") + config.Source->Name + ": " + from + " to " + to + " filled from " + std::to_string(ranges) +
      (ranges == 1 ? " range: " : " ranges: ") + std::to_string(days) + (days == 1 ? " day" : " days") +
      (days ? " " + firstDay + (days > 1 ? " to " + lastDay : "") : "") +
      (refused ? ", refused " + std::to_string(refused) : ""));
  return true;
}

// Looks for days missing between the newest day held before latest and latest itself, and fetches
// them by the narrowest feed that has them. Returns true when there is nothing to fill or no feed
// to fill it from.
bool TUpdater::FillGap(const TSourceConfig& config, const std::string& latest) {
  const TRateSource& source = *config.Source;
  const auto feedOf = [&](TFeed kind) -> std::optional<std::size_t> {
    // An empty address means the feed is not used; the first feed of the kind with an address is
    // taken.
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed)
      if (source.Feeds[feed].Feed == kind && !config.Urls[feed].empty()) return feed;
    return std::nullopt;
  };
  const std::optional<std::size_t> range = feedOf(TFeed::Range), recent = feedOf(TFeed::Recent),
                                   history = feedOf(TFeed::History);
  if (!range && !recent && !history) return true;
  const std::int64_t latestDay = DayNumber(latest).value_or(0);
  const TResult<std::optional<std::string>> before = m_store.SourceDayOnOrBefore(source.Name, DateOfDayNumber(latestDay - 1));
  if (!before) {
    LogWarning(std::string("source ") + source.Name + ": " + before.Message());
    return false;
  }
  // Nothing before the latest day: the history still to come. A history
  // file is imported once by itself; a source of ranges is read from its
  // first day on.
  std::string from;
  if (before.Value()) {
    const std::int64_t held = DayNumber(*before.Value()).value_or(0);
    // For a source that publishes Monday to Friday, Friday 14 June held and Monday 17 June latest
    // leave no gap. With Tuesday 18 June latest, the gap runs from 15 to 17 June.
    if (latestDay <= NextPublishingDay(source.Publishing, held)) return true;
    from = DateOfDayNumber(held + 1);
  } else if (range) {
    from = source.Feeds[*range].Since;
  } else {
    return true;
  }
  const std::string to = DateOfDayNumber(latestDay - 1);
  if (to < from) return true;
  // A gap filled once (a holiday, days the source never published) is not
  // asked for again.
  const std::string key = std::string("gap filled: ") + source.Name;
  const std::string gap = from + " " + to;
  if (const TResult<std::string> filled = m_store.Setting(key); filled && filled.Value() == gap) return true;
  Log(std::string("source ") + source.Name + ": the days from " + from + " to " + to + " are missing");
  bool ok;
  // A range feed asks for just the missing days. Otherwise the recent file serves a gap that
  // begins at most 80 days before the latest day, and the history an older one: 60 days back takes
  // the recent file, 120 the history. Without a history, the recent file is taken for what it
  // still holds.
  if (range) ok = FillRanges(config, *range, from, to);
  else if (recent && latestDay - DayNumber(from).value_or(0) <= RecentReachDays) ok = UpdateOnce(config, config.Urls[*recent]);
  else if (history) ok = UpdateOnce(config, config.Urls[*history]);
  else ok = UpdateOnce(config, config.Urls[*recent]);
  Detail::ReleaseFreeMemory();
  if (ok) {
    if (const TResult<void> noted = m_store.SetSetting(key, gap); !noted)
      LogWarning(std::string("source ") + source.Name + ": " + noted.Message() + "; the gap is filled again next time");
  }
  return ok;
}

// Fetches the day of the source this one is crossed with, when the store lacks it. Nothing to
// cross with, a day already held and a cross source without a range address all count as success.
bool TUpdater::FillCrossDay(const TSourceConfig& config, const std::string& day) {
  const char* with = config.Source->CrossedWith;
  if (!with || std::string(with) == config.Source->Name) return true;
  const TResult<std::vector<std::string>> held = m_store.SourceDays(with, day, day);
  if (!held || !held.Value().empty()) return true;  // a store that cannot be read says so where it is read again
  // Asked for once a day: a day the cross source did not publish stays
  // crossed with the stand-in.
  const std::string key = std::string("cross day asked: ") + config.Source->Name;
  if (const TResult<std::string> asked = m_store.Setting(key); asked && asked.Value() == day) return true;
  for (const TSourceConfig& cross : m_settings.Sources) {
    if (std::string(cross.Source->Name) != with) continue;
    for (std::size_t feed = 0; feed < cross.Urls.size(); ++feed) {
      if (cross.Source->Feeds[feed].Feed != TFeed::Range || cross.Urls[feed].empty()) continue;
      Log(std::string("source ") + config.Source->Name + ": its day " + day + " is crossed with " + with +
          " of the same day, which is not held");
      // A single day is below FewestDaysOfARange, so a 404 passes as success and the day is noted
      // as asked for. Another failure returns before the note, and the next round asks again.
      if (!FillRanges(cross, feed, day, day)) return false;
      if (const TResult<void> noted = m_store.SetSetting(key, day); !noted)
        Log(std::string("source ") + config.Source->Name + ": " + noted.Message() + "; the day is asked for again");
      return true;
    }
  }
  return true;
}

bool TUpdater::UpdateAll() {
  m_fetchedThisRound.clear();
  bool ok = true;
  for (const TSourceConfig& config : m_settings.Sources) {
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed) {
      const std::string& url = config.Urls[feed];
      if (config.Source->Feeds[feed].Feed != TFeed::History || url.empty()) continue;
      if (m_stop.Stopped()) return false;
      // The address is part of the key, so a history given a new address is imported once more.
      const std::string key = "history imported: " + url;
      // One that cannot be read is imported again: the days are replaced by the same.
      if (const TResult<std::string> imported = m_store.Setting(key); imported && !imported.Value().empty()) continue;
      if (Update(config, url)) {
        if (const TResult<void> noted = m_store.SetSetting(key, "yes"); !noted)
          LogWarning("source " + url + ": " + noted.Message() + "; it is imported again next time");
      } else {
        ok = false;
      }
      Detail::ReleaseFreeMemory();
    }
  }
  // Daily stands first so that it runs even when a history failed.
  return Daily() && ok;
}

bool TUpdater::UpdateDaily() {
  m_fetchedThisRound.clear();
  return Daily();
}

// Two passes, in this order: FillDays takes its window and its days from what the store holds, so
// the latest documents and their gaps of all sources must be in before it looks. A failed feed
// does not keep the others from their turn; a stop ends the round with false.
bool TUpdater::Daily() {
  bool ok = true;
  for (const TSourceConfig& config : m_settings.Sources) {
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed) {
      const std::string& url = config.Urls[feed];
      if (config.Source->Feeds[feed].Feed != TFeed::Latest || url.empty()) continue;
      if (m_stop.Stopped()) return false;
      TImported latest;
      if (!Update(config, url, &latest)) {
        ok = false;
        continue;
      }
      // What the source now publishes: the latest document's newest day,
      // or when it is unchanged the newest day held.
      std::string newest = latest.Last;
      // Last is empty after an unchanged document. The check for gaps still runs then, so a gap
      // whose filling failed is tried again.
      if (newest.empty()) {
        const TResult<std::optional<std::string>> held = m_store.SourceDayOnOrBefore(config.Source->Name, "");
        if (held && held.Value()) newest = *held.Value();
      }
      if (!newest.empty()) ok = FillGap(config, newest) && ok;
      if (!newest.empty()) ok = FillCrossDay(config, newest) && ok;
    }
  }
  for (const TSourceConfig& config : m_settings.Sources)
    for (std::size_t feed = 0; feed < config.Urls.size(); ++feed) {
      if (config.Source->Feeds[feed].Feed != TFeed::Day || config.Urls[feed].empty()) continue;
      if (m_stop.Stopped()) return false;
      ok = FillDays(config, config.Urls[feed]) && ok;
    }
  return ok;
}

// A store that cannot be read is not called empty; one of the other two messages is logged then.
void TUpdater::LogNextRound(bool failed, unsigned waitSeconds) {
  const std::string next = std::to_string(waitSeconds) + " s";
  const TResult<std::optional<std::string>> latest = m_store.DayOnOrBefore("");
  if (latest && !latest.Value())
    (failed ? LogWarning : Log)("the store is empty: every request answers 503 until the first import; next try in " +
                                next);
  else if (failed)
    LogWarning("a fetch failed (see above); next try in " + next);
  else
    Log("every source fetched; next round in " + next);
}

// Gives a moment later than began: the next multiple of the refresh interval, or sooner when a
// source is due to publish a day not yet held. Sources without a time in the schedule do not bring
// it forward.
std::int64_t TUpdater::NextRound(std::int64_t began, unsigned refreshSeconds) {
  const std::int64_t step = std::max(1u, refreshSeconds);
  // Rounds down to a multiple of step, then goes one step on: began 1000 with step 300 gives 1200.
  // The other branch rounds down for times before 1970 too, where plain division would round
  // towards zero.
  std::int64_t next = (began >= 0 ? began / step : (began - step + 1) / step) * step + step;
  const std::int64_t today = began / 86400;
  for (const TSourceConfig& config : m_settings.Sources) {
    const TRateSource& source = *config.Source;
    if (!m_settings.Schedule.PublishedAt.count(source.Name)) continue;
    // Its days not yet held, of the last week up to tomorrow.
    std::int64_t first = today - DayFeedWindowDays;
    const TResult<std::optional<std::string>> held = m_store.SourceDayOnOrBefore(source.Name, "");
    if (held && held.Value()) first = std::max(first, DayNumber(*held.Value()).value_or(first) + 1);
    for (std::int64_t day = first; day <= today + 1; ++day) {
      if (!PublishesOn(source.Publishing, day)) continue;
      const std::int64_t published = PublicationMoment(m_settings.Schedule, source.Name, day).value_or(next);
      // The tries for a day come at its publication and then 60, 120, 240 seconds and so on after
      // it, as long as the offset is below step. With publication at 14:00 and a round begun at
      // 14:03, the next is at 14:04. Once these are used up, the plain interval remains.
      for (std::int64_t offset = 0; offset < step; offset = offset ? offset * 2 : 60)
        if (published + offset > began) {
          next = std::min(next, published + offset);
          break;
        }
    }
  }
  return next;
}

void TUpdater::Start(unsigned refreshSeconds) {
  if (const TResult<void> kept = KeepSchedule(m_store, m_settings.Schedule); !kept)
    Log("the schedule is not kept in the store (rate-service status reads the default one): " + kept.Message());
  m_worker = Threads::TThread([this, refreshSeconds] {
    const TClock& clock = m_book.Clock();
    // Counts the failed rounds in a row; one good round sets it back to 0.
    for (unsigned failures = 0;;) {
      // The history is tried again too, as long as it has not come in.
      const std::int64_t began = clock.Now();
      failures = UpdateAll() ? 0 : failures + 1;
      if (m_stop.Stopped()) return;
      const std::int64_t now = clock.Now();
      std::int64_t next = NextRound(began, refreshSeconds);
      if (failures > 0) {
        // The wait doubles with each failure in a row: 30, 60, 120 seconds, up to the refresh
        // interval. The shift is bounded so that a long row of failures cannot overflow it, and
        // the outer minimum keeps a failure from putting off a round that is due sooner.
        const unsigned shift = std::min(failures - 1, 16u);
        next = std::min<std::int64_t>(
            next, now + std::min<unsigned long long>(refreshSeconds, (unsigned long long)FirstRetrySeconds << shift));
      }
      // What a failed import left in the write-ahead file (a full disk's
      // worth) goes, with the notes of the round's fetches written after it.
      if (failures > 0) m_store.TruncateWriteAhead();
      LogNextRound(failures > 0, static_cast<unsigned>(std::max<std::int64_t>(0, next - now)));
      std::unique_lock<Threads::TMutex> guard(m_lock);
      if (clock.WaitUntil(guard, m_wake, next, [this] { return m_stopping; })) return;
    }
  });
}

// May be called without Start, or again, since it joins a worker only if there is one. It must not
// be called on the worker itself, which would wait for its own end.
void TUpdater::Stop() {
  {
    // Set under the lock the worker holds when it tests the flag, or the wake-up could fall
    // between its test and its sleep and be lost. The lock is let go before the join, because the
    // worker needs it to wake.
    std::lock_guard<Threads::TMutex> guard(m_lock);
    m_stopping = true;
  }
  m_stop.Stop();
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

}  // namespace RateService
