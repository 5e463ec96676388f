#include "voiceprompts/ZonedCalendar.hpp"

#include <unicode/gregocal.h>

#include <cstring>
#include <limits>

#include "common/timezone/WindowsZones.hpp"

namespace Vantrel::voiceprompts {

ZonedCalendar::ZonedCalendar() : mZone(icu::TimeZone::getGMT()->clone()) {}

VoiceResult ZonedCalendar::setZone(const char* name) {
    if (name == nullptr || *name == '\0') {
        return VoiceResult::UnknownZone;
    }
    std::string_view id(name);
    if (const auto windows = findWindowsZone(id)) {
        id = windows->zone;
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<std::int32_t>(id.size())))));
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        return VoiceResult::UnknownZone;
    }
    mZone = std::move(zone);
    return VoiceResult::Ok;
}

std::string ZonedCalendar::zoneId() const {
    icu::UnicodeString id;
    std::string utf8;
    mZone->getID(id).toUTF8String(utf8);
    return utf8;
}

bool ZonedCalendar::breakDown(std::int64_t secondsSinceEpoch, CalendarFields& out) const {
    // ICU holds moments as double milliseconds; beyond about 2^43 seconds its
    // calendar refuses them anyway.
    constexpr std::int64_t kLimit = std::int64_t{1} << 45;
    if (secondsSinceEpoch > kLimit || secondsSinceEpoch < -kLimit) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*mZone, status);
    if (U_FAILURE(status)) {
        return false;
    }
    calendar.setTime(static_cast<UDate>(secondsSinceEpoch) * 1000.0, status);
    const CalendarFields fields{
        calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_MONTH, status) + 1,
        calendar.get(UCAL_DATE, status),          calendar.get(UCAL_DAY_OF_WEEK, status),
        calendar.get(UCAL_HOUR_OF_DAY, status),   calendar.get(UCAL_MINUTE, status)};
    if (U_FAILURE(status)) {
        return false;
    }
    out = fields;
    return true;
}

}  // namespace Vantrel::voiceprompts
