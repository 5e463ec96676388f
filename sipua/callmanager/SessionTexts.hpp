#pragma once
#include <string_view>

namespace Vantrel {

/// The library's own text for a status code, used in its rejections and in the status
/// texts of call events; "Unknown" for a code it lacks (487 among them).
[[nodiscard]] std::string_view reasonPhrase(int statusCode) noexcept;

/// The tone character of a DTMF code: 0-9, 10 "*", 11 "#", 12-15 "A"-"D", 16 "F"; 'd' for any other.
[[nodiscard]] char dtmfCharacter(int code) noexcept;

}  // namespace Vantrel
