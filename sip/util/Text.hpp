#pragma once
#include <cstdint>
#include <string>
#include <string_view>

/// Small text helpers shared by every layer of the SIP stack. None of them throws or
/// allocates unless it returns a std::string.
namespace sip {

[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] char lowerAscii(char c) noexcept;
[[nodiscard]] std::string toLower(std::string_view text);
/// Strips blanks, tabs, carriage returns and line feeds from both ends.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;
[[nodiscard]] bool isDigits(std::string_view text) noexcept;
/// Decimal digits only, no sign; false when empty, not digits or above max.
[[nodiscard]] bool parseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept;
/// RFC 3261 token characters.
[[nodiscard]] bool isTokenChar(char c) noexcept;
[[nodiscard]] bool isToken(std::string_view text) noexcept;
/// Decodes %XX escapes; false on a malformed escape (the output then holds the raw text).
[[nodiscard]] bool percentDecode(std::string_view text, std::string& out);
[[nodiscard]] std::string toHex(std::string_view bytes);
/// Hex digits to bytes; an odd count makes the first digit alone the first byte.
[[nodiscard]] bool fromHex(std::string_view digits, std::string& out);

} // namespace sip
