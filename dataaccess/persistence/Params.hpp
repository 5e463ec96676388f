#pragma once

#include <string>
#include <string_view>
#include <type_traits>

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

} // namespace Vantrel::db
