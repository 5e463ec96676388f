#include "dataaccess/dao/Tick.hpp"

#include <chrono>

namespace Vantrel {
namespace {

// System time in 100-nanosecond units.
std::int64_t nowHundredNs()
{
    using Hundreds = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Hundreds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

std::int64_t tickCountMs()
{
    static const std::int64_t first = nowHundredNs();
    return (nowHundredNs() - first) / 10000;
}

std::uint32_t tickElapsed(std::uint32_t earlier, std::uint32_t later)
{
    if (later >= earlier)
        return later - earlier;
    return later - earlier - 1U;
}

} // namespace Vantrel
