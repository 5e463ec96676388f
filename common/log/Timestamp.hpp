#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// A point of the log clock: microseconds since 1970-01-01 00:00:00 UTC.
class Timestamp {
public:
    static constexpr std::int64_t kMicrosPerSecond = 1000000;

    Timestamp() = default;
    explicit Timestamp(std::int64_t micros) : mMicros(micros) {}

    /// Now, from the log clock, to the millisecond (the last three digits are 000).
    [[nodiscard]] static Timestamp now();

    [[nodiscard]] std::int64_t micros() const { return mMicros; }
    [[nodiscard]] std::int64_t seconds() const;
    /// "%4d%02d%02d %02d:%02d:%02d.%06d" in UTC (24 characters).
    [[nodiscard]] std::string toFormattedString() const;

private:
    std::int64_t mMicros = 0;
};

} // namespace Vantrel
