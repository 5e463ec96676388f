#pragma once

#include "common/log/LogClock.hpp"

#include <atomic>
#include <cstdint>

namespace Vantrel::test {

/// A log clock that moves only when told.
class ManualClock final : public LogClock {
public:
    explicit ManualClock(std::int64_t micros) : mMicros(micros) {}
    [[nodiscard]] std::int64_t nowMicros() const override { return mMicros.load(); }
    void set(std::int64_t micros) { mMicros = micros; }
    void advanceSeconds(std::int64_t seconds) { mMicros += seconds * 1000000; }

private:
    std::atomic<std::int64_t> mMicros;
};

/// 2024-01-31 23:04:05.123456 UTC.
inline constexpr std::int64_t kJan31At230405 = 1706742245123456;

} // namespace Vantrel::test
