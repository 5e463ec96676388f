#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

/// Small text helpers shared by every layer of the SIP stack. None of them throws or
/// allocates unless it returns a std::string.
namespace sip {

// The per-character helpers are inline: the parser calls them for every byte it reads.
[[nodiscard]] constexpr char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr bool iequals(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    // Mostly the same case already (parameter and header names): the fold only where the
    // bytes differ.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}
/// ASCII letters and digits, whatever the locale.
[[nodiscard]] constexpr bool isAlnumAscii(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
[[nodiscard]] std::string toLower(std::string_view text);
/// Strips blanks, tabs, carriage returns and line feeds from both ends.
[[nodiscard]] constexpr std::string_view trim(std::string_view text) noexcept
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}
[[nodiscard]] bool isDigits(std::string_view text) noexcept;
/// Decimal digits only, no sign; false when empty, not digits or above max.
[[nodiscard]] bool parseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept;
/// A character class for look-up by byte: ASCII letters and digits, and the extras.
[[nodiscard]] constexpr std::array<bool, 256> alnumAnd(std::string_view extras) noexcept
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = isAlnumAscii(static_cast<char>(c));
    for (char c : extras)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}
namespace detail {
inline constexpr auto kTokenChars = alnumAnd("-.!%*_+`'~");
} // namespace detail
/// RFC 3261 token characters.
[[nodiscard]] constexpr bool isTokenChar(char c) noexcept { return detail::kTokenChars[static_cast<unsigned char>(c)]; }
[[nodiscard]] bool isToken(std::string_view text) noexcept;
/// Copies text to `at` and returns the position after it: for a string sized once and then
/// written in place, where appending piece by piece would test the capacity each time.
inline char* putText(char* at, std::string_view text) noexcept
{
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    return at + text.size();
}
/// Decodes %XX escapes; false on a malformed escape (the output then holds the raw text).
[[nodiscard]] bool percentDecode(std::string_view text, std::string& out);
[[nodiscard]] std::string toHex(std::string_view bytes);
/// Hex digits to bytes; an odd count makes the first digit alone the first byte.
[[nodiscard]] bool fromHex(std::string_view digits, std::string& out);

} // namespace sip
