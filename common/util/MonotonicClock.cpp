#include "common/util/MonotonicClock.hpp"

namespace Vantrel {
namespace {

class SteadyClock final : public MonotonicClock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const MonotonicClock& MonotonicClock::steady()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace Vantrel
