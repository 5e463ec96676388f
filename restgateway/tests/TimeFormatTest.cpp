#include "restgateway/TimeFormat.hpp"

#include "common/timezone/WindowsZones.hpp"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <ostream>

namespace {

struct LocalToUtc {
    const char* name;
    const char* local;
    const char* zone;
    const char* expected; // nullptr: the conversion must fail
};

std::ostream& operator<<(std::ostream& os, const LocalToUtc& c) { return os << c.name; }

class FormatDateTime : public testing::TestWithParam<LocalToUtc> {};

TEST_P(FormatDateTime, convertsATenantsLocalTimeToUtc)
{
    const auto& c = GetParam();
    std::string out = "untouched";
    const bool ok = Vantrel::formatDateTime(c.local, c.zone, "yyyy-MM-dd'T'HH:mm", out);
    if (c.expected == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "untouched");
    } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatDateTime, testing::Values(
    LocalToUtc{"summerTimeInLosAngeles", "2026-07-01T10:30", "Pacific Standard Time", "2026-07-01 17:30:00"},
    LocalToUtc{"winterTimeInLosAngeles", "2026-01-15T10:30", "Pacific Standard Time", "2026-01-15 18:30:00"},
    LocalToUtc{"aheadOfUtcCrossesTheDate", "2026-03-01T05:00", "Tokyo Standard Time", "2026-02-28 20:00:00"},
    LocalToUtc{"utcIsUnchanged", "2038-01-19T03:14", "UTC", "2038-01-19 03:14:00"},
    LocalToUtc{"unknownZoneFails", "2026-07-01T10:30", "Mars Standard Time", nullptr},
    LocalToUtc{"ianaNameIsNotAWindowsName", "2026-07-01T10:30", "America/Los_Angeles", nullptr},
    LocalToUtc{"unreadableTextFails", "yesterday", "UTC", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct UtcToLocal {
    const char* name;
    std::uint64_t seconds;
    const char* zone;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const UtcToLocal& c) { return os << c.name; }

class FormatTimeInZone : public testing::TestWithParam<UtcToLocal> {};

TEST_P(FormatTimeInZone, writesUtcSecondsInTheTenantsZone)
{
    const auto& c = GetParam();
    std::string out;
    const bool ok = Vantrel::formatTimeInZone(c.seconds, c.zone, "yyyy-MM-dd HH:mm:ss", out);
    if (c.expected == nullptr) {
        EXPECT_FALSE(ok);
    } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatTimeInZone, testing::Values(
    UtcToLocal{"newYearInTokyo", 1767225600, "Tokyo Standard Time", "2026-01-01 09:00:00"},
    UtcToLocal{"newYearInLosAngeles", 1767225600, "Pacific Standard Time", "2025-12-31 16:00:00"},
    UtcToLocal{"summerTimeInLosAngeles", 1783000000, "Pacific Standard Time", "2026-07-02 06:46:40"},
    UtcToLocal{"after2038", 2200000000, "UTC", "2039-09-18 23:06:40"},
    UtcToLocal{"unknownZoneFails", 1767225600, "Nowhere Time", nullptr},
    UtcToLocal{"quarterHourZone", 1767225600, "Nepal Standard Time", "2026-01-01 05:45:00"},
    UtcToLocal{"halfHourSummerTime", 1767225600, "Lord Howe Standard Time", "2026-01-01 11:00:00"},
    UtcToLocal{"lastSecondOfADay", 1767225599, "UTC", "2025-12-31 23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

/// ICU's own formatter for the skeleton in the zone, the reference the direct writing must match.
std::unique_ptr<icu::DateFormat> icuWriter(const char* windowsZone)
{
    const auto row = Vantrel::findWindowsZone(windowsZone);
    if (!row)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> writer(
        icu::DateFormat::createInstanceForSkeleton(u"yyyy-MM-dd HH:mm:ss", icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !writer)
        return nullptr;
    writer->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(row->zone))));
    return writer;
}

// Every quarter hour of two years (both sides of each summer-time change) and a sweep
// over decades, in zones with whole-hour, half-hour, quarter-hour and half-hour summer
// offsets, north and south, and one whose summer time stopped.
TEST(FormatTimeInZoneSweep, matchesIcusFormatterAcrossSummerTimeChanges)
{
    for (const char* zone : {"UTC", "Pacific Standard Time", "W. Europe Standard Time", "India Standard Time",
                             "Nepal Standard Time", "Lord Howe Standard Time", "Chatham Islands Standard Time",
                             "Morocco Standard Time", "China Standard Time"}) {
        const auto writer = icuWriter(zone);
        ASSERT_TRUE(writer) << zone;
        int mismatches = 0;
        const auto check = [&](std::uint64_t seconds) {
            std::string out;
            ASSERT_TRUE(Vantrel::formatTimeInZone(seconds, zone, "yyyy-MM-dd HH:mm:ss", out)) << zone;
            icu::UnicodeString text;
            writer->format(static_cast<UDate>(seconds) * 1000.0, text);
            std::string expected;
            text.toUTF8String(expected);
            if (out != expected && ++mismatches <= 5)
                ADD_FAILURE() << zone << " at " << seconds << ": " << out << ", ICU " << expected;
        };
        for (std::uint64_t s = 1735689600; s < 1798761600; s += 900) // 2025-01-01 to 2027-01-01
            check(s);
        for (std::uint64_t s = 0; s < 4102444800; s += 86400 * 37 + 3917) // 1970 to 2100
            check(s);
        EXPECT_EQ(mismatches, 0) << zone;
    }
}

} // namespace
