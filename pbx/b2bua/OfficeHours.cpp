/*
 * Decides whether the present moment lies outside a tenant's office hours. isOutsideOfficeHours()
 * takes the local time from localTime(), picks that week day's start and end texts and hands them
 * to isOutsideTimeSlot(), which needs neither clock nor zone. localTime() gets its zone from
 * zoneOf(), which fills a cache shared between threads under the mutex; the calendar work runs
 * after the lock is released.
 */
#include "pbx/b2bua/OfficeHours.hpp"

#include "common/log/Logger.hpp"
#include "common/timezone/WindowsZones.hpp"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <optional>

namespace VantPBX {
namespace {

struct Clock {
    int hour;
    int minute;
};

// "hh:mm" parts of one or two digits; a part worth 0 must be written "00".
std::optional<Clock> parseSlotTime(std::string_view text)
{
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto part = [](std::string_view p) -> std::optional<int> {
        if (p.empty() || p.size() > 2 || !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
        const int value = p.size() == 1 ? p[0] - '0' : (p[0] - '0') * 10 + (p[1] - '0');
        // "9:05" and "00:30" pass, while "0:30" and "9:0" make the whole slot invalid.
        if (value == 0 && p != "00") {
            return std::nullopt;
        }
        return value;
    };
    const auto hour = part(text.substr(0, colon));
    const auto minute = part(text.substr(colon + 1));
    // Hour 24 is let through so that "24:00" can end a slot that runs to midnight.
    if (!hour || !minute || *hour > 24 || *minute > 59) {
        return std::nullopt;
    }
    return Clock{*hour, *minute};
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The common table's Windows names in lower case.
const std::unordered_map<std::string, std::string_view>& zonesByLowerName()
{
    // Built on the first lookup and only read afterwards, so threads can share it without a lock.
    static const auto table = [] {
        std::unordered_map<std::string, std::string_view> rows;
        for (const auto& [name, zone] : Vantrel::windowsZones()) {
            rows.emplace(lower(name), zone.zone);
        }
        return rows;
    }();
    return table;
}

std::int64_t wallClockSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool isOutsideTimeSlot(int hour, int minute, std::string_view start, std::string_view end)
{
    // Both texts would parse, and the slot would then be the single minute 00:00 with the rest of
    // the day outside.
    if (start == "00:00" && end == "00:00") {
        return false;
    }
    const auto from = parseSlotTime(start);
    const auto to = parseSlotTime(end);
    if (!from || !to) {
        return false;
    }
    // Without this test a slot from 17:00 to 09:00 would put every hour outside, as each hour is
    // above 9 or below 17.
    if (to->hour < from->hour || (to->hour == from->hour && to->minute < from->minute)) {
        return false;
    }
    // For 09:00 to 17:30, 08:59 and 17:31 are outside, 09:00 and 17:30 are not.
    return hour > to->hour || hour < from->hour || (hour == from->hour && minute < from->minute) ||
           (hour == to->hour && minute > to->minute);
}

OfficeClock::OfficeClock(Now now) : mNow(now ? std::move(now) : Now(wallClockSeconds)) {}

OfficeClock::~OfficeClock() = default;

std::size_t OfficeClock::unknownZoneWarnings() const
{
    std::lock_guard lock(mMutex);
    return mWarned.size();
}

// The pointer stays good after the lock is released: zones are added but not removed or replaced,
// and a rehash of the map does not move what a unique_ptr owns.
const icu::TimeZone* OfficeClock::zoneOf(const std::string& tenant, const std::string& windowsZone)
{
    const auto& names = zonesByLowerName();
    const auto row = names.find(lower(windowsZone));
    const std::string id = row == names.end() ? std::string("UTC") : std::string(row->second);
    std::lock_guard lock(mMutex);
    // insert() reports true just the first time a tenant is added, which limits the warning to one
    // for each tenant.
    if (row == names.end() && mWarned.insert(tenant).second) {
        VT_LOG_WARN << "Unknown time zone \"" << windowsZone << "\" of tenant " << tenant
                    << "; its office hours are taken in UTC";
    }
    auto& zone = mZones[id];
    if (!zone) {
        zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    }
    return zone.get();
}

LocalTime OfficeClock::localTime(const std::string& tenant, const std::string& windowsZone)
{
    const auto* zone = zoneOf(tenant, windowsZone);
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*zone, status);
    // ICU counts in milliseconds, the clock in seconds.
    calendar.setTime(static_cast<UDate>(mNow()) * 1000.0, status);
    const int icuDay = calendar.get(UCAL_DAY_OF_WEEK, status);   // Sunday 1 .. Saturday 7
    // Moves the week's start to Monday: Sunday 1 gives 6 % 7 + 1 = 7, Monday 2 gives 7 % 7 + 1 =
    // 1, Saturday 7 gives 12 % 7 + 1 = 6.
    LocalTime out{(icuDay + 5) % 7 + 1, calendar.get(UCAL_HOUR_OF_DAY, status), calendar.get(UCAL_MINUTE, status)};
    // ICU calls do nothing once `status` holds an error, so one check here covers all the calls
    // above.
    if (U_FAILURE(status)) {
        return LocalTime{};
    }
    return out;
}

bool OfficeClock::isOutsideOfficeHours(const std::string& tenant, const std::string& windowsZone,
                                       const Vantrel::OfficeHours& hours)
{
    const auto now = localTime(tenant, windowsZone);
    const std::array<std::pair<const std::string*, const std::string*>, 7> days{{
        {&hours.mon_start, &hours.mon_end},
        {&hours.tue_start, &hours.tue_end},
        {&hours.wed_start, &hours.wed_end},
        {&hours.thu_start, &hours.thu_end},
        {&hours.fri_start, &hours.fri_end},
        {&hours.sat_start, &hours.sat_end},
        {&hours.sun_start, &hours.sun_end},
    }};
    // The array starts with Monday to match weekday 1; a new order there would shift the days.
    const auto& [start, end] = days[static_cast<std::size_t>(now.weekday - 1)];
    return isOutsideTimeSlot(now.hour, now.minute, *start, *end);
}

} // namespace VantPBX
