#include "restgateway/TimeFormat.hpp"

#include "common/timezone/WindowsZones.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <ctime>
#include <memory>

namespace Vantrel {
namespace {

/// The IANA zone for a Windows zone name, or null when the table does not hold it or
/// ICU does not know the zone (ICU would otherwise silently answer GMT).
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& windowsZone)
{
    const auto row = findWindowsZone(windowsZone);
    if (!row)
        return nullptr;
    const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(row->zone.data(), static_cast<int32_t>(row->zone.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return nullptr;
    return zone;
}

icu::UnicodeString unicode(const std::string& text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

bool formatDateTime(const std::string& localTime, const std::string& windowsZone, const std::string& pattern,
                    std::string& out)
{
    auto zone = zoneFor(windowsZone);
    if (!zone)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat parser(unicode(pattern), icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        return false;
    parser.adoptTimeZone(zone.release());
    const UDate instant = parser.parse(unicode(localTime), status);
    if (U_FAILURE(status))
        return false;
    std::unique_ptr<icu::DateFormat> writer(
        icu::DateFormat::createInstanceForSkeleton(u"yyyy-MM-dd HH:mm:ss", icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !writer)
        return false;
    writer->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString text;
    writer->format(instant, text);
    std::string result;
    text.toUTF8String(result);
    out = std::move(result);
    return true;
}

bool formatTimeInZone(std::uint64_t secondsSinceEpoch, const std::string& windowsZone, const std::string& pattern,
                      std::string& out)
{
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr)
        return false;
    char utcText[32];
    if (std::strftime(utcText, sizeof utcText, "%Y-%m-%d %H:%M:%S", &utc) == 0)
        return false;

    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat parser(unicode(pattern), icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        return false;
    parser.setTimeZone(*icu::TimeZone::getGMT());
    const UDate instant = parser.parse(icu::UnicodeString(utcText), status);
    if (U_FAILURE(status))
        return false;

    auto zone = zoneFor(windowsZone);
    if (!zone)
        return false;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone->clone(), icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !calendar)
        return false;
    calendar->setTime(instant, status);
    std::unique_ptr<icu::DateFormat> writer(
        icu::DateFormat::createInstanceForSkeleton(unicode(pattern), icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !writer)
        return false;
    writer->adoptTimeZone(zone.release());
    icu::UnicodeString text;
    icu::FieldPosition position;
    writer->format(*calendar, text, position);
    std::string result;
    text.toUTF8String(result);
    out = std::move(result);
    return true;
}

} // namespace Vantrel
