#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rediscpp {

/// Reads a decimal integer the way atoll does: leading blanks and one sign are
/// accepted, reading stops at the first non-digit, no digits give 0. Values
/// beyond the 64-bit range saturate instead of being undefined.
[[nodiscard]] std::int64_t parseInt64(std::string_view text);

/// Reads a decimal floating-point number the way atof does in the C locale:
/// leading blanks accepted, reading stops at the first character that does not
/// fit, nothing readable gives 0. Independent of the process locale.
[[nodiscard]] double parseDouble(std::string_view text);

/// Fixed-point text with `digits` digits after the point, independent of the
/// process locale (formatFixed(0.5, 6) is "0.500000").
[[nodiscard]] std::string formatFixed(double value, int digits);

} // namespace rediscpp
