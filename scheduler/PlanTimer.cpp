#include "scheduler/PlanTimer.hpp"

#include <array>
#include <cctype>
#include <ctime>
#include <strings.h>

namespace Vantrel::scheduler {

namespace {

constexpr std::array<const char*, 7> kDays = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY",
                                              "THURSDAY", "FRIDAY", "SATURDAY"};

bool parseTime(const std::string& text, int& hour, int& minute)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() - colon - 1 != 2) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != colon && std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    hour = std::stoi(text.substr(0, colon));
    minute = std::stoi(text.substr(colon + 1));
    return hour <= 23 && minute <= 59;
}

int dayIndex(const std::string& name)
{
    for (std::size_t i = 0; i < kDays.size(); ++i) {
        if (::strcasecmp(name.c_str(), kDays[i]) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

/// The local time `days` after the date of `base` at hour:minute:00. With tm_isdst -1
/// mktime decides the offset; a time in a gap comes out moved forward by the gap.
std::time_t localAt(const std::tm& base, int days, int hour, int minute)
{
    std::tm wanted{};
    wanted.tm_year = base.tm_year;
    wanted.tm_mon = base.tm_mon;
    wanted.tm_mday = base.tm_mday + days;
    wanted.tm_hour = hour;
    wanted.tm_min = minute;
    wanted.tm_sec = 0;
    wanted.tm_isdst = -1;
    return std::mktime(&wanted);
}

} // namespace

const char* toString(PlanCheck check)
{
    switch (check) {
    case PlanCheck::Armed: return "Armed";
    case PlanCheck::Disabled: return "Disabled";
    case PlanCheck::BadTime: return "BadTime";
    case PlanCheck::BadDay: return "BadDay";
    case PlanCheck::NoTime: return "NoTime";
    }
    return "Unknown";
}

PlanCheck normalisePlan(BackupPlan& plan)
{
    int hour = 0;
    int minute = 0;
    if (!plan.dailyTime.empty()) {
        return parseTime(plan.dailyTime, hour, minute) ? PlanCheck::Armed : PlanCheck::BadTime;
    }
    if (plan.weeklyDay.empty() && plan.weeklyTime.empty()) {
        return PlanCheck::NoTime;
    }
    const int day = dayIndex(plan.weeklyDay);
    if (day < 0) {
        return PlanCheck::BadDay;
    }
    if (!parseTime(plan.weeklyTime, hour, minute)) {
        return PlanCheck::BadTime;
    }
    plan.weeklyDay = kDays[static_cast<std::size_t>(day)];
    return PlanCheck::Armed;
}

PlanCheck nextPlannedRun(const BackupPlan& plan, std::chrono::system_clock::time_point now,
                         std::chrono::system_clock::time_point& next)
{
    BackupPlan checked = plan;
    if (const auto check = normalisePlan(checked); check != PlanCheck::Armed) {
        return check;
    }
    if (!checked.enabled) {
        return PlanCheck::Disabled;
    }
    const bool daily = !checked.dailyTime.empty();
    int hour = 0;
    int minute = 0;
    (void)parseTime(daily ? checked.dailyTime : checked.weeklyTime, hour, minute);
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&nowSeconds, &local);
    int days = 0;
    if (!daily) {
        days = (dayIndex(checked.weeklyDay) - local.tm_wday + 7) % 7;
    }
    std::time_t candidate = localAt(local, days, hour, minute);
    while (std::chrono::system_clock::from_time_t(candidate) <= now) {
        days += daily ? 1 : 7;
        candidate = localAt(local, days, hour, minute);
    }
    next = std::chrono::system_clock::from_time_t(candidate);
    return PlanCheck::Armed;
}

} // namespace Vantrel::scheduler
