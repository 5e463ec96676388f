/*
 * Compares phone numbers held as digit strings and matches a number against a mask. A mask is
 * tried as a lone "*", then as exact text, then as a range if it has a dash, else as a pattern
 * with "*" at one or both ends. Ranges go through inDigitRange, which compares by value without
 * converting to integers.
 */
#include "pbx/provider/NumberMask.hpp"

#include <algorithm>
#include <cctype>

namespace VantPBX {
namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view withoutLeadingZeros(std::string_view digits) noexcept
{
    const auto first = digits.find_first_not_of('0');
    // Zeros only give an empty view, so "0" and "000" compare as equal.
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

} // namespace

bool isDigitString(std::string_view text) noexcept
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

int compareDigitStrings(std::string_view a, std::string_view b) noexcept
{
    a = withoutLeadingZeros(a);
    b = withoutLeadingZeros(b);
    // Without leading zeros the longer number is the larger, and at equal length text order is
    // numeric order. "0099" against "100" becomes two digits against three, giving -1.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool inDigitRange(std::string_view low, std::string_view number, std::string_view high) noexcept
{
    // Digits only, any length: reading them as integers overflowed on long numbers and
    // treated a leading non-digit as 0.
    if (!isDigitString(low) || !isDigitString(number) || !isDigitString(high))
        return false;
    // Both bounds count as inside, and a range written backwards, such as 200 to 100, contains
    // nothing.
    return compareDigitStrings(low, number) <= 0 && compareDigitStrings(number, high) <= 0;
}

// On a hit `matched` gets the number as it was passed in, not lower-cased, or "*" for the lone
// star. On false it is left untouched.
bool matchNumberMask(std::string_view rawMask, std::string_view rawNumber, std::string& matched)
{
    std::string mask;
    for (const char c : rawMask)
        if (!std::isspace(static_cast<unsigned char>(c)))
            mask += c;
    if (mask.empty())
        return false;
    // Has to come before the patterns: there a lone "*" would hit as well, but report the number
    // instead of "*".
    if (mask == "*") {
        matched.assign(1, '*');
        return true;
    }
    mask = lowered(mask);
    const std::string number = lowered(rawNumber);
    // Tried before the dash is looked for, so a name such as "front-desk" can match itself.
    if (mask == number) {
        matched = std::string(rawNumber);
        return true;
    }
    const auto dash = mask.find('-');
    if (dash == std::string::npos) {
        const std::string_view m(mask);
        const std::string_view n(number);
        bool hit = false;
        // "*55*" looks for "55" anywhere. The size check keeps a single character from being read
        // as both stars.
        if (m.size() >= 2 && m.front() == '*' && m.back() == '*')
            hit = n.find(m.substr(1, m.size() - 2)) != std::string_view::npos;
        else if (m.front() == '*')
            hit = n.ends_with(m.substr(1));
        else if (m.back() == '*')
            hit = n.starts_with(m.substr(0, m.size() - 1));
        if (hit)
            matched = std::string(rawNumber);
        return hit;
    }
    const std::string_view low = std::string_view(mask).substr(0, dash);
    const std::string_view high = std::string_view(mask).substr(dash + 1);
    bool hit = false;
    // Two-sided ranges compare by value, one-sided ones by text: "0100-0199" takes "100", "0100-"
    // doesn't.
    if (!low.empty() && !high.empty())
        hit = inDigitRange(low, number, high);
    else if (!low.empty())
        hit = isDigitString(low) && number == low;
    else if (!high.empty())
        hit = isDigitString(high) && number == high;
    if (hit)
        matched = std::string(rawNumber);
    return hit;
}

} // namespace VantPBX
