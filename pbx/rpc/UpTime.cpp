/*
 * Turns the distance between two second counts into text by division and remainder, handing it
 * over once complete.
 */
#include "pbx/rpc/UpTime.hpp"

#include <cstdio>

namespace VantPBX {

void formatUpTime(std::uint64_t start, std::uint64_t end, std::string& text)
{
    // Unsigned subtraction would wrap if `start` were the later one, so the smaller is taken from
    // the larger.
    const std::uint64_t d = end >= start ? end - start : start - end;
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, "%llu D %llu H %llu M %llu S",
                                static_cast<unsigned long long>(d / 86400),
                                static_cast<unsigned long long>(d % 86400 / 3600),
                                static_cast<unsigned long long>(d % 3600 / 60), static_cast<unsigned long long>(d % 60));
    // snprintf returns the length it needed, so 256 or more would mean a cut text.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
        text.assign(buffer, static_cast<std::size_t>(n));
}

} // namespace VantPBX
