#include "sip/util/Clock.hpp"

namespace sip {

SteadyClock& SteadyClock::instance()
{
    static SteadyClock clock;
    return clock;
}

} // namespace sip
