/*
 * Holds the process-wide log clock behind a mutex, with the system clock as its default.
 */
#include "common/log/LogClock.hpp"

#include <chrono>
#include <mutex>

namespace Vantrel {

namespace {

std::mutex gClockLock;

// Created on first use, so code running during static initialisation already finds a clock.
// Callers must hold gClockLock.
std::shared_ptr<const LogClock>& clockSlot()
{
    static std::shared_ptr<const LogClock> clock = std::make_shared<SystemLogClock>();
    return clock;
}

} // namespace

std::int64_t SystemLogClock::nowMicros() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const LogClock> logClock()
{
    // The copy returned shares ownership, so the clock stays alive for its user after setLogClock
    // replaces it.
    std::lock_guard guard(gClockLock);
    return clockSlot();
}

void setLogClock(std::shared_ptr<const LogClock> clock)
{
    std::lock_guard guard(gClockLock);
    clockSlot() = clock ? std::move(clock) : std::make_shared<SystemLogClock>();
}

} // namespace Vantrel
