// When the sources publish, and when a published day becomes the one that
// is answered as current. A source publishes a day on the days of its
// calendar, at a time of day in Central European time (CET, CEST in
// summer) as the banks give it; the primary source's day becomes current
// a settling delay after that, the same moment for every service that
// holds it, whenever each fetched it. A service that does not hold a day
// due by now is behind.
#ifndef TARVOPALM_SERVICE_SCHEDULE_H
#define TARVOPALM_SERVICE_SCHEDULE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/sources/RateSources.h"

namespace RateService {

// How long after a source's publication time its day counts as published
// everywhere: a bank's usual delay, and the time every service takes to
// fetch it.
constexpr std::int64_t DefaultSettleSeconds = 1800;

struct TSchedule {
  // Each scheduled source's publication time, in seconds after midnight
  // Central European time. A source not named here is not scheduled: its
  // days are fetched on the refresh rounds alone and never make a service
  // behind, and (the primary) its day is current as soon as it is held.
  std::map<std::string, std::int64_t> PublishedAt;
  std::int64_t SettleSeconds = DefaultSettleSeconds;
};

// Every source of the table at the publication time its row gives.
TSchedule DefaultSchedule();

// Whether a source of that calendar publishes on the day (a day number).
bool PublishesOn(TPublishing calendar, std::int64_t day);
// The first day after day on which it publishes.
std::int64_t NextPublishingDay(TPublishing calendar, std::int64_t day);

// Easter Sunday of a year (Gregorian), as a day number.
std::int64_t EasterSunday(std::int64_t year);

// The Unix time of a day's time of day (seconds after midnight) in Central
// European time: UTC+1, or UTC+2 from the last Sunday of March to the last
// Sunday of October.
std::int64_t CentralEuropeanMoment(std::int64_t day, std::int64_t secondsOfDay);

// When a scheduled source publishes day; nothing when it is not scheduled.
std::optional<std::int64_t> PublicationMoment(const TSchedule& schedule, const std::string& source, std::int64_t day);
// When that day counts as published everywhere: its publication moment
// plus the settling delay; nothing when the source is not scheduled.
std::optional<std::int64_t> DueMoment(const TSchedule& schedule, const std::string& source, std::int64_t day);

// The latest day of source's calendar on or before lastDay that is due by
// now; nothing when the source is not scheduled (or has no such day in the
// fortnight before lastDay).
std::optional<std::int64_t> LatestDueDay(const TSchedule& schedule, const TRateSource& source, std::int64_t now,
                                         std::int64_t lastDay);

// "16:00" (or "16:00:30") as seconds after midnight; nothing for anything else.
std::optional<std::int64_t> ReadTimeOfDay(std::string_view text);
// Seconds after midnight as "16:00", or "16:00:30" when they do not fall on a minute.
std::string TimeOfDayText(std::int64_t seconds);

// The schedule in one line, as the store keeps it for whoever reads the
// store without the service's settings: "settle=1800 ecb=16:00 nbp-a=12:15".
std::string ScheduleText(const TSchedule& schedule);
// That line read back; nothing for anything else.
std::optional<TSchedule> ReadScheduleText(std::string_view text);

}  // namespace RateService

#endif
