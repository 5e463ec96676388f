#include "restgateway/TimeFormat.hpp"

#include <gtest/gtest.h>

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
    UtcToLocal{"unknownZoneFails", 1767225600, "Nowhere Time", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
