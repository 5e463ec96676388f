#pragma once

#include "scheduler/BackupStore.hpp"

#include <chrono>
#include <string>

namespace Vantrel::scheduler {

/// Why a plan arms a timer or not.
enum class [[nodiscard]] PlanCheck : int {
    Armed = 0,
    Disabled = 1,   ///< the enabled flag is false
    BadTime = 2,    ///< not H:MM or HH:MM with hours 0-23 and minutes 0-59
    BadDay = 3,     ///< not a weekday name (any letter case)
    NoTime = 4,     ///< neither a daily time nor a weekly day and time
};

[[nodiscard]] const char* toString(PlanCheck check);

/// Checks a plan as a client sends it, ignoring the enabled flag; the weekly day is
/// put into upper case when it is valid.
[[nodiscard]] PlanCheck normalisePlan(BackupPlan& plan);

/// The next planned run strictly after `now`, on the local calendar of the process's
/// time zone: the next day (or the next named weekday) whose local clock shows the
/// planned hour and minute. A planned time that the clock skips on a DST change day
/// runs when the clock would have shown it (02:30 in a 02:00-03:00 gap runs at 03:30);
/// a time the clock shows twice runs at its first occurrence.
/// Thread: any thread (localtime_r, mktime).
[[nodiscard]] PlanCheck nextPlannedRun(const BackupPlan& plan, std::chrono::system_clock::time_point now,
                                       std::chrono::system_clock::time_point& next);

} // namespace Vantrel::scheduler
