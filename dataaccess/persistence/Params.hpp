#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Vantrel::db {

/// The text form of one bound parameter (all parameters travel as text, none as NULL).
inline std::string param(const std::string& v) { return v; }
inline std::string param(std::string_view v) { return std::string(v); }
inline std::string param(const char* v) { return std::string(v); }
inline std::string param(bool v) { return v ? "true" : "false"; }
template <typename T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::string param(T v)
{
    return std::to_string(v);
}
/// A money amount or a rate: fixed point with exactly five digits after the point.
std::string fixed5(double v);

/// Throws std::invalid_argument when the text holds a NUL: PostgreSQL text holds none, and
/// libpq would end a bound or quoted text at it, so "101\0x" would match row "101".
inline void refuseNul(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        throw std::invalid_argument("a text with a NUL byte cannot be sent to the database");
}
inline void refuseNul(const std::vector<std::string>& values)
{
    for (const auto& v : values)
        refuseNul(v);
}

} // namespace Vantrel::db
