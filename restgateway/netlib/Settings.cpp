/*
 * Derives the session wheel's tick: an override above zero wins, otherwise a tenth of the
 * time-out.
 */
#include "restgateway/netlib/Settings.hpp"

namespace netlib {

std::chrono::milliseconds Settings::sessionTick() const
{
    if (mSessionTick.count() > 0)
        return mSessionTick;
    // The floor keeps the tick from reaching zero: 5 / 10 would be 0 but gives 1 second, while 45
    // gives 4.
    const std::uint32_t seconds = mConnectionTimeout < 20 ? 1 : mConnectionTimeout / 10;
    return std::chrono::seconds(seconds);
}

} // namespace netlib
