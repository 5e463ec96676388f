#pragma once

#include <string>
#include <string_view>

namespace VantPBX {

/// Tests a dialled or calling number against an inbound rule's number mask. Blanks in the
/// mask are ignored and letters compare without regard to case. Forms: "*" (anything),
/// an exact number, "*tail", "head*", "*part*", and ranges "low-high" (both bounds
/// inclusive, compared as numbers of any length, 0 allowed), "low-" (only low) and
/// "-high" (only high). A range only ever matches a number of digits alone, and a range
/// whose bounds are not digits matches nothing. `matched` gets the matched text ("*" for
/// the catch-all, else the number) and is left alone when there is no match.
[[nodiscard]] bool matchNumberMask(std::string_view mask, std::string_view number, std::string& matched);

/// True when text is a non-empty string of decimal digits.
[[nodiscard]] bool isDigitString(std::string_view text) noexcept;

/// Compares two digit strings as numbers, whatever their length (leading zeros ignored):
/// negative, zero or positive like strcmp. Both must be digit strings.
[[nodiscard]] int compareDigitStrings(std::string_view a, std::string_view b) noexcept;

/// low <= number <= high, all three digit strings of any length; false when one is not.
[[nodiscard]] bool inDigitRange(std::string_view low, std::string_view number, std::string_view high) noexcept;

} // namespace VantPBX
