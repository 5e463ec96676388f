#include "restgateway/TimeFormat.hpp"

#include "common/timezone/WindowsZones.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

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

namespace {

/// The ICU objects of one (pattern, zone) pair. Building them (the skeleton's
/// pattern generator above all) costs far more than a format, and a page of
/// call logs formats hundreds of times: each thread keeps its own, since ICU's
/// formatters are not shared between threads.
struct ZoneFormatters {
    std::unique_ptr<icu::SimpleDateFormat> parser;
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::DateFormat> writer;
    /// The zone's offsets, for the writer whose pattern is the plain numeric one.
    std::unique_ptr<icu::TimeZone> zone;
    /// The writer's pattern is exactly kFullPattern: the local time's fields can be
    /// written directly from the zone's offset, several times cheaper than a format.
    bool plainPattern = false;
};

constexpr const char* kFullPattern = "yyyy-MM-dd HH:mm:ss";

/// True when the skeleton's best pattern in the root locale is the plain numeric one.
bool writesPlainPattern(const icu::DateFormat& writer)
{
    if (writer.getDynamicClassID() != icu::SimpleDateFormat::getStaticClassID())
        return false;
    icu::UnicodeString pattern;
    static_cast<const icu::SimpleDateFormat&>(writer).toPattern(pattern);
    return pattern == icu::UnicodeString(kFullPattern);
}

/// "yyyy-MM-dd HH:mm:ss" of the civil time `localSeconds` seconds after 1970-01-01
/// 00:00:00; false outside years 1 to 9999.
bool writePlainLocalTime(std::int64_t localSeconds, std::string& out)
{
    const std::time_t seconds = static_cast<std::time_t>(localSeconds);
    std::tm local{};
    if (::gmtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
        return false;
    char text[20];
    const auto two = [&](int at, int value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    const int year = local.tm_year + 1900;
    two(0, year / 100);
    two(2, year % 100);
    text[4] = '-';
    two(5, local.tm_mon + 1);
    text[7] = '-';
    two(8, local.tm_mday);
    text[10] = ' ';
    two(11, local.tm_hour);
    text[13] = ':';
    two(14, local.tm_min);
    text[16] = ':';
    two(17, local.tm_sec);
    out.assign(text, 19);
    return true;
}

/// Null when the pattern or the zone is not usable.
ZoneFormatters* zoneFormatters(const std::string& windowsZone, const std::string& pattern)
{
    thread_local std::map<std::pair<std::string, std::string>, ZoneFormatters> cache;
    // A page formats hundreds of times with one pair: the last one is found without
    // building a key.
    thread_local ZoneFormatters* last = nullptr;
    thread_local std::string lastPattern;
    thread_local std::string lastZone;
    if (last != nullptr && lastPattern == pattern && lastZone == windowsZone)
        return last;
    const auto remember = [&](ZoneFormatters* found) {
        last = found;
        lastPattern = pattern;
        lastZone = windowsZone;
        return found;
    };
    const auto key = std::make_pair(pattern, windowsZone);
    if (const auto found = cache.find(key); found != cache.end())
        return remember(&found->second);
    UErrorCode status = U_ZERO_ERROR;
    ZoneFormatters built;
    built.parser = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        return nullptr;
    built.parser->setTimeZone(*icu::TimeZone::getGMT());
    auto zone = zoneFor(windowsZone);
    if (!zone)
        return nullptr;
    built.calendar.reset(icu::Calendar::createInstance(zone->clone(), icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !built.calendar)
        return nullptr;
    built.writer.reset(icu::DateFormat::createInstanceForSkeleton(unicode(pattern), icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !built.writer)
        return nullptr;
    built.plainPattern = writesPlainPattern(*built.writer);
    built.zone.reset(zone->clone());
    built.writer->adoptTimeZone(zone.release());
    if (cache.size() >= 64) { // patterns and zones in use are few; a flood of others must not grow it
        cache.clear();
        last = nullptr;
    }
    return remember(&cache.emplace(key, std::move(built)).first->second);
}

} // namespace

bool formatTimeInZone(std::uint64_t secondsSinceEpoch, const std::string& windowsZone, const std::string& pattern,
                      std::string& out)
{
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr)
        return false;
    ZoneFormatters* formatters = zoneFormatters(windowsZone, pattern);
    if (!formatters)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // Read with the full pattern, the UTC text gives back the instant itself: parsing it
    // (most of a call-log page's cost) is needed only for other patterns.
    const bool whole = pattern == kFullPattern && utc.tm_year + 1900 >= 1 && utc.tm_year + 1900 <= 9999;
    UDate instant = static_cast<UDate>(seconds) * 1000.0;
    if (!whole) {
        char utcText[32];
        if (std::strftime(utcText, sizeof utcText, "%Y-%m-%d %H:%M:%S", &utc) == 0)
            return false;
        instant = formatters->parser->parse(icu::UnicodeString(utcText), status);
    }
    if (U_FAILURE(status))
        return false;
    if (whole && formatters->plainPattern) {
        std::int32_t raw = 0;
        std::int32_t daylight = 0;
        formatters->zone->getOffset(instant, false, raw, daylight, status);
        // Offsets are whole seconds in the zone data; the floor keeps any other exact.
        const std::int64_t localMs = static_cast<std::int64_t>(seconds) * 1000 + raw + daylight;
        const std::int64_t localSeconds = localMs >= 0 ? localMs / 1000 : -((-localMs + 999) / 1000);
        if (U_SUCCESS(status) && writePlainLocalTime(localSeconds, out))
            return true;
        status = U_ZERO_ERROR;
    }
    formatters->calendar->setTime(instant, status);
    if (U_FAILURE(status))
        return false;
    icu::UnicodeString text;
    icu::FieldPosition position;
    formatters->writer->format(*formatters->calendar, text, position);
    std::string result;
    text.toUTF8String(result);
    out = std::move(result);
    return true;
}

} // namespace Vantrel
