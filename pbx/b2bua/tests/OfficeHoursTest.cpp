/*
 * Tests office hours at three levels: the comparison of a time with one slot, the OfficeClock that
 * turns UTC seconds into a tenant's local weekday, hour and minute before that comparison, and its
 * count of unknown zone warnings. Every OfficeClock here gets a lambda with a fixed time as its
 * source, so the results do not depend on the day the tests run.
 */
#include "pbx/b2bua/OfficeHours.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace VantPBX {
namespace {

// Mondays at 00:00 UTC: one in winter, one in the northern summer.
constexpr std::int64_t kMondayDec14 = 1797206400;   // 2026-12-14
constexpr std::int64_t kMondayJan11 = 1799625600;   // 2027-01-11
constexpr std::int64_t kMondayJul13 = 1783900800;   // 2026-07-13
// Used for a time that is Sunday in UTC but Monday in Tokyo: 20:00 UTC is 05:00 the next morning
// there, still before opening.
constexpr std::int64_t kSundayDec13 = 1797120000;   // 2026-12-13

// Hour and minute are UTC, not the tenant's time: at(kMondayDec14, 0, 30) adds 1800 seconds and is
// 09:30 in Tokyo.
constexpr std::int64_t at(std::int64_t day, int hour, int minute) { return day + hour * 3600 + minute * 60; }

struct SlotCase {
    int hour;
    int minute;
    const char* start;
    const char* end;
    bool outside;
};
std::ostream& operator<<(std::ostream& os, const SlotCase& c)
{
    return os << c.hour << ":" << c.minute << " in [" << c.start << ", " << c.end << "] -> "
              << (c.outside ? "outside" : "within");
}

class OfficeSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(OfficeSlot, BothEndsBelongAndInvalidSlotsCountAsWithin)
{
    const auto& c = GetParam();
    EXPECT_EQ(isOutsideTimeSlot(c.hour, c.minute, c.start, c.end), c.outside);
}

// With 09:00 to 18:00, 18:00 is still within and 18:01 is outside. A slot that ends before it
// starts is not read as running overnight: it counts as within at all the times tried. A start of
// midnight also switches the test off, so 20:00 is within 0:00 to 18:00. One-digit hours are
// valid, which is why 8:00 is outside 9:00 to 18:00, while "09:00:00" or "0900" is malformed and
// counts as within.
INSTANTIATE_TEST_SUITE_P(
    Slots, OfficeSlot,
    ::testing::Values(SlotCase{18, 0, "09:00", "18:00", false}, SlotCase{18, 1, "09:00", "18:00", true},
                      SlotCase{8, 59, "09:00", "18:00", true}, SlotCase{9, 0, "09:00", "18:00", false},
                      SlotCase{23, 0, "09:00", "18:00", true}, SlotCase{0, 0, "09:00", "18:00", true},
                      SlotCase{3, 0, "", "", false}, SlotCase{3, 0, "09:00", "", false},
                      SlotCase{3, 0, "00:00", "00:00", false}, SlotCase{20, 0, "0:00", "18:00", false},
                      SlotCase{0, 29, "00:30", "18:00", true}, SlotCase{8, 0, "10:00", "09:00", false},
                      SlotCase{12, 0, "10:00", "09:00", false}, SlotCase{23, 59, "09:00", "24:00", false},
                      SlotCase{3, 0, "25:00", "26:00", false}, SlotCase{3, 0, "09:60", "18:00", false},
                      SlotCase{8, 0, "9:00", "18:00", true}, SlotCase{8, 0, "09:00:00", "18:00", false},
                      SlotCase{8, 0, "0900", "18:00", false}, SlotCase{8, 0, "ab:cd", "18:00", false},
                      SlotCase{8, 0, "-9:00", "18:00", false}, SlotCase{12, 30, "12:30", "12:30", false},
                      SlotCase{12, 31, "12:30", "12:30", true}));

struct ZoneCase {
    const char* name;
    const char* zone;
    std::int64_t now;
    bool outside;
};
std::ostream& operator<<(std::ostream& os, const ZoneCase& c)
{
    return os << c.name << ": \"" << c.zone << "\" at " << c.now << " -> " << (c.outside ? "outside" : "within");
}

class OfficeZone : public ::testing::TestWithParam<ZoneCase> {};

// Monday 09:00 to 18:00, the rest of the week closed all day (10:00 to 10:00 only).
TEST_P(OfficeZone, LocalWeekdayHourAndMinuteOfTheTenantsZone)
{
    const auto& c = GetParam();
    Vantrel::OfficeHours hours;
    hours.mon_start = "09:00";
    hours.mon_end = "18:00";
    // These slots must not be left empty: an empty slot counts as within, so a wrong weekday would
    // pass. As it is, a row that expects within also shows that the day came out as Monday.
    for (auto* day : {&hours.tue_start, &hours.wed_start, &hours.thu_start, &hours.fri_start, &hours.sat_start,
                      &hours.sun_start, &hours.tue_end, &hours.wed_end, &hours.thu_end, &hours.fri_end,
                      &hours.sat_end, &hours.sun_end})
        *day = "10:00";
    OfficeClock clock([now = c.now] { return now; });
    EXPECT_EQ(clock.isOutsideOfficeHours("t1", c.zone, hours), c.outside);
}

// India is 5:30 ahead of UTC, so 03:30 UTC is 09:00 there and 03:29 is a minute early. Pacific
// opening falls at 17:00 UTC in January but at 16:00 in July, so a fixed offset would fail one
// pair. Zone names match in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Zones, OfficeZone,
    ::testing::Values(ZoneCase{"Tokyo0930", "Tokyo Standard Time", at(kMondayDec14, 0, 30), false},
                      ZoneCase{"tokyoLowerCase0930", "tokyo standard time", at(kMondayDec14, 0, 30), false},
                      ZoneCase{"Tokyo1830", "Tokyo Standard Time", at(kMondayDec14, 9, 30), true},
                      ZoneCase{"TokyoMondayMorningIsSundayInUtc", "TOKYO STANDARD TIME", at(kSundayDec13, 20, 0), true},
                      ZoneCase{"India0859", "India Standard Time", at(kMondayDec14, 3, 29), true},
                      ZoneCase{"India0900", "India Standard Time", at(kMondayDec14, 3, 30), false},
                      ZoneCase{"PacificJanuary0900", "Pacific Standard Time", at(kMondayJan11, 17, 0), false},
                      ZoneCase{"PacificJanuary0859", "Pacific Standard Time", at(kMondayJan11, 16, 59), true},
                      ZoneCase{"PacificJuly0900", "Pacific Standard Time", at(kMondayJul13, 16, 0), false},
                      ZoneCase{"PacificJuly0859", "Pacific Standard Time", at(kMondayJul13, 15, 59), true},
                      ZoneCase{"UnknownAsUtc0900", "Mars Standard Time", at(kMondayDec14, 9, 0), false},
                      ZoneCase{"UnknownAsUtc0859", "Mars Standard Time", at(kMondayDec14, 8, 59), true},
                      ZoneCase{"EmptyAsUtc1801", "", at(kMondayDec14, 18, 1), true}));

TEST(OfficeZoneWarning, UnknownZoneIsReportedOncePerTenant)
{
    OfficeClock clock([] { return at(kMondayDec14, 12, 0); });
    // Six lookups of an unknown zone give two warnings, one each for t1 and t2, although both ask
    // for the same name. The known zone of t3 adds none.
    for (int i = 0; i < 3; ++i) {
        (void)clock.localTime("t1", "Nowhere Time");
        (void)clock.localTime("t2", "Nowhere Time");
        (void)clock.localTime("t3", "Tokyo Standard Time");
    }
    EXPECT_EQ(clock.unknownZoneWarnings(), 2u);
    const auto tokyo = clock.localTime("t3", "Tokyo Standard Time");
    // Weekdays count Monday as 1. Noon UTC plus nine hours is 21:00 on the same day.
    EXPECT_EQ(tokyo.weekday, 1);
    EXPECT_EQ(tokyo.hour, 21);
    EXPECT_EQ(tokyo.minute, 0);
}

} // namespace
} // namespace VantPBX
