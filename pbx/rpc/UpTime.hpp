#pragma once

#include <cstdint>
#include <string>

namespace VantPBX {

/// Writes the time between two instants (seconds, either order) as days, hours,
/// minutes and seconds ("1 D 2 H 3 M 4 S"); `text` stays as it was when formatting fails.
void formatUpTime(std::uint64_t start, std::uint64_t end, std::string& text);

} // namespace VantPBX
