#pragma once

#include <cstdint>
#include <memory>

namespace Vantrel {

/// Source of wall-clock time for the logger: microseconds since 1970-01-01 00:00:00 UTC.
/// Thread: any thread; implementations must be safe to call concurrently.
class LogClock {
public:
    virtual ~LogClock() = default;
    [[nodiscard]] virtual std::int64_t nowMicros() const = 0;
};

/// The host's real-time clock.
class SystemLogClock final : public LogClock {
public:
    [[nodiscard]] std::int64_t nowMicros() const override;
};

/// The clock the logger reads; the system clock unless replaced.
[[nodiscard]] std::shared_ptr<const LogClock> logClock();
/// Replaces the process-wide log clock (nullptr restores the system clock). For tests
/// and for start-up, before other threads log.
void setLogClock(std::shared_ptr<const LogClock> clock);

} // namespace Vantrel
