#pragma once
#include <string_view>

namespace Vantrel {

/// The library's own text for a status code, used in its rejections and in the status
/// texts of call events; "Unknown" for a code it lacks (487 among them).
[[nodiscard]] std::string_view reasonPhrase(int statusCode) noexcept;

/// What `dtmfCharacter` gives for a code without a tone. The voice engine would send it as
/// the key D, so it is never handed on.
inline constexpr char kNoDtmfTone = 'd';

/// The tone character of a DTMF code: 0-9, 10 "*", 11 "#", 12-15 "A"-"D", 16 "F"; `kNoDtmfTone` for any other.
[[nodiscard]] char dtmfCharacter(int code) noexcept;

}  // namespace Vantrel
