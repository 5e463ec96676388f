#include "common/log/Timestamp.hpp"

#include "common/log/LogClock.hpp"

#include <cstdio>
#include <ctime>

namespace Vantrel {

Timestamp Timestamp::now()
{
    const auto micros = logClock()->nowMicros();
    // Millisecond resolution, rounding towards the past also before 1970.
    auto millis = micros / 1000;
    if (micros < 0 && micros % 1000 != 0) {
        --millis;
    }
    return Timestamp(millis * 1000);
}

std::int64_t Timestamp::seconds() const
{
    auto seconds = mMicros / kMicrosPerSecond;
    if (mMicros < 0 && mMicros % kMicrosPerSecond != 0) {
        --seconds;
    }
    return seconds;
}

std::string Timestamp::toFormattedString() const
{
    const std::time_t whole = static_cast<std::time_t>(seconds());
    const auto micro = static_cast<int>(mMicros - seconds() * kMicrosPerSecond);
    std::tm fields{};
    gmtime_r(&whole, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%4d%02d%02d %02d:%02d:%02d.%06d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, micro);
    return text;
}

} // namespace Vantrel
