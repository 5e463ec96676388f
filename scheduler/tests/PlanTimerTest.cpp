#include "scheduler/PlanTimer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace Vantrel::scheduler;
using std::chrono::system_clock;

system_clock::time_point utc(const char* text)
{
    std::tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &parts), nullptr) << text;
    return system_clock::from_time_t(timegm(&parts));
}

std::string utcText(system_clock::time_point when)
{
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

struct PlanCase {
    const char* label;
    const char* daily;
    const char* weeklyDay;
    const char* weeklyTime;
    bool enabled;
    const char* nowUtc;
    PlanCheck check;
    const char* nextUtc;   // when armed
};
std::ostream& operator<<(std::ostream& out, const PlanCase& c)
{
    return out << c.label;
}

/// New York: UTC-5 in winter, UTC-4 in summer; DST begins 2026-03-08 02:00 and ends
/// 2026-11-01 02:00 local time.
class SchedulerPlanTimer : public testing::TestWithParam<PlanCase> {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
    }
};

TEST_P(SchedulerPlanTimer, nextRun)
{
    const auto& c = GetParam();
    BackupPlan plan;
    plan.enabled = c.enabled;
    plan.dailyTime = c.daily;
    plan.weeklyDay = c.weeklyDay;
    plan.weeklyTime = c.weeklyTime;
    system_clock::time_point next{};
    ASSERT_EQ(nextPlannedRun(plan, utc(c.nowUtc), next), c.check);
    if (c.check == PlanCheck::Armed) {
        EXPECT_EQ(utcText(next), c.nextUtc);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerPlanTimer,
    testing::Values(
        PlanCase{"dailyLaterToday", "02:30", "", "", true, "2026-05-06 05:00:20", PlanCheck::Armed, "2026-05-06 06:30:00"},
        PlanCase{"dailyMinutePassed", "02:30", "", "", true, "2026-05-06 06:30:05", PlanCheck::Armed, "2026-05-07 06:30:00"},
        PlanCase{"dailyAtTheSecond", "02:30", "", "", true, "2026-05-06 06:30:00", PlanCheck::Armed, "2026-05-07 06:30:00"},
        PlanCase{"dailyOneDigitHour", "2:30", "", "", true, "2026-05-06 05:00:00", PlanCheck::Armed, "2026-05-06 06:30:00"},
        PlanCase{"dailyWinsOverWeekly", "01:00", "FRIDAY", "05:00", true, "2026-05-06 12:00:00", PlanCheck::Armed, "2026-05-07 05:00:00"},
        PlanCase{"mondayFromWednesday", "", "MONDAY", "02:30", true, "2026-05-06 16:00:00", PlanCheck::Armed, "2026-05-11 06:30:00"},
        PlanCase{"mondayAfterItsTime", "", "MONDAY", "02:30", true, "2026-05-11 07:00:00", PlanCheck::Armed, "2026-05-18 06:30:00"},
        PlanCase{"sundayTomorrow", "", "SUNDAY", "10:00", true, "2026-05-09 12:00:00", PlanCheck::Armed, "2026-05-10 14:00:00"},
        PlanCase{"sundayLowerCaseToday", "", "sunday", "10:00", true, "2026-05-10 13:00:00", PlanCheck::Armed, "2026-05-10 14:00:00"},
        PlanCase{"mixedCaseDay", "", "fRiDaY", "00:00", true, "2026-05-06 12:00:00", PlanCheck::Armed, "2026-05-08 04:00:00"},
        PlanCase{"springForwardDay", "04:00", "", "", true, "2026-03-07 10:00:00", PlanCheck::Armed, "2026-03-08 08:00:00"},
        PlanCase{"springForwardGap", "02:30", "", "", true, "2026-03-07 10:00:00", PlanCheck::Armed, "2026-03-08 07:30:00"},
        PlanCase{"springWeekly", "", "SUNDAY", "04:00", true, "2026-03-05 10:00:00", PlanCheck::Armed, "2026-03-08 08:00:00"},
        PlanCase{"fallBackDay", "04:00", "", "", true, "2026-10-31 09:00:00", PlanCheck::Armed, "2026-11-01 09:00:00"},
        PlanCase{"fallBackRepeatedHour", "01:30", "", "", true, "2026-10-31 09:00:00", PlanCheck::Armed, "2026-11-01 05:30:00"},
        PlanCase{"dayAfterFallBack", "04:00", "", "", true, "2026-11-01 10:00:00", PlanCheck::Armed, "2026-11-02 09:00:00"},
        PlanCase{"hour24", "24:00", "", "", true, "2026-05-06 12:00:00", PlanCheck::BadTime, ""},
        PlanCase{"minute60", "12:60", "", "", true, "2026-05-06 12:00:00", PlanCheck::BadTime, ""},
        PlanCase{"noColon", "0230", "", "", true, "2026-05-06 12:00:00", PlanCheck::BadTime, ""},
        PlanCase{"signedHour", "-1:30", "", "", true, "2026-05-06 12:00:00", PlanCheck::BadTime, ""},
        PlanCase{"weeklyBadTime", "", "MONDAY", "7", true, "2026-05-06 12:00:00", PlanCheck::BadTime, ""},
        PlanCase{"notADay", "", "FUNDAY", "02:00", true, "2026-05-06 12:00:00", PlanCheck::BadDay, ""},
        PlanCase{"weeklyWithoutDay", "", "", "02:00", true, "2026-05-06 12:00:00", PlanCheck::BadDay, ""},
        PlanCase{"noTimeAtAll", "", "", "", true, "2026-05-06 12:00:00", PlanCheck::NoTime, ""},
        PlanCase{"disabled", "02:00", "", "", false, "2026-05-06 12:00:00", PlanCheck::Disabled, ""}));

TEST(SchedulerPlanNormalise, dayInUpperCaseAndEnabledIgnored)
{
    BackupPlan plan;
    plan.enabled = false;
    plan.dailyTime.clear();
    plan.weeklyDay = "saturday";
    plan.weeklyTime = "23:59";
    EXPECT_EQ(normalisePlan(plan), PlanCheck::Armed);
    EXPECT_EQ(plan.weeklyDay, "SATURDAY");
}

} // namespace
