#include "common/timezone/WindowsZones.hpp"

#include <gtest/gtest.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using Vantrel::findWindowsZone;
using Vantrel::windowsZones;

std::string canonicalIcuId(std::string_view zone)
{
    std::unique_ptr<icu::TimeZone> tz(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), zone.size()))));
    std::string id;
    icu::UnicodeString out;
    tz->getID(out).toUTF8String(id);
    return id;
}

TEST(WindowsZones, holdsOneHundredThirtyWorldRows)
{
    EXPECT_EQ(windowsZones().size(), 130u);
    for (const auto& [name, row] : windowsZones()) {
        EXPECT_EQ(row.territory, "001") << name;
    }
}

// ICU answers an unknown id with "Etc/Unknown"; every zone of the table must be one
// that the formatting code can build.
TEST(WindowsZones, everyZoneIsKnownToIcu)
{
    for (const auto& [name, row] : windowsZones()) {
        std::string id = canonicalIcuId(row.zone);
        EXPECT_NE(id, "Etc/Unknown") << name << " -> " << row.zone;
        EXPECT_EQ(id, std::string(row.zone)) << name;
    }
}

struct LookupCase {
    const char* windowsName;
    const char* zone;  // nullptr: not found
};

std::ostream& operator<<(std::ostream& os, const LookupCase& c)
{
    return os << '"' << c.windowsName << "\" -> " << (c.zone ? c.zone : "(none)");
}

class WindowsZoneLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(WindowsZoneLookup, findsExactNameOnly)
{
    const LookupCase& c = GetParam();
    auto row = findWindowsZone(c.windowsName);
    if (c.zone == nullptr) {
        EXPECT_FALSE(row.has_value());
    } else {
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->zone, c.zone);
        EXPECT_EQ(row->territory, "001");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowsZoneLookup, testing::Values(
    LookupCase{"UTC", "Etc/GMT"},
    LookupCase{"China Standard Time", "Asia/Shanghai"},
    LookupCase{"Mountain Standard Time (Mexico)", "America/Chihuahua"},
    LookupCase{"India Standard Time", "Asia/Calcutta"},
    LookupCase{"Myanmar Standard Time", "Asia/Rangoon"},
    LookupCase{"UTC-08", "Etc/GMT+8"},
    LookupCase{"UTC+12", "Etc/GMT-12"},
    LookupCase{"Dateline Standard Time", "Etc/GMT+12"},
    LookupCase{"Line Islands Standard Time", "Pacific/Kiritimati"},
    LookupCase{"Tomsk Standard Time", "Asia/Tomsk"},
    LookupCase{"utc", nullptr},
    LookupCase{" UTC", nullptr},
    LookupCase{"UTC ", nullptr},
    LookupCase{"Europe/Berlin", nullptr},
    LookupCase{"Saratov Standard Time", nullptr},
    LookupCase{"Yukon Standard Time", nullptr},
    LookupCase{"UTC+13", nullptr},
    LookupCase{"", nullptr}));

}  // namespace
