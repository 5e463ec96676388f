/*
 * Cuts the text of a rule's lists into pieces and matches a caller's user part against such
 * pieces. The two splitters are not interchangeable: one removes white space and cuts at ";", the
 * other cuts at "#" and leaves white space in. The matcher takes entries already split and leaves
 * two-sided ranges to inDigitRange.
 */
#include "pbx/provider/IdList.hpp"

#include "pbx/provider/NumberMask.hpp"

#include <cctype>
#include <strings.h>

namespace VantPBX {
namespace {

bool sameNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because a string_view need not end in a null, and it keeps "10"
    // from matching "101".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

bool splitIdList(std::string_view text, std::vector<std::string>& ids)
{
    ids.clear();
    std::string piece;
    for (const char c : text) {
        // White space goes even from inside an id: "10 1; 102" gives "101" and "102".
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (c == ';') {
            if (!piece.empty())
                ids.push_back(std::move(piece));
            // A moved-from string has unspecified contents, so it is cleared before the next piece
            // is collected.
            piece.clear();
            continue;
        }
        piece += c;
    }
    if (!piece.empty())
        ids.push_back(std::move(piece));
    return !ids.empty();
}

std::vector<std::string> splitString(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // start equals the size after a trailing "#"; that last round finds an empty piece, adds
    // nothing and leaves.
    while (start <= text.size()) {
        const auto hash = text.find('#', start);
        const auto end = hash == std::string_view::npos ? text.size() : hash;
        if (end > start)
            pieces.emplace_back(text.substr(start, end - start));
        if (hash == std::string_view::npos)
            break;
        start = hash + 1;
    }
    return pieces;
}

bool matchCallerExtensionList(const std::vector<std::string>& entries, std::string_view user)
{
    for (const auto& entry : entries) {
        // The first dash makes an entry a range, so "100-199" takes "150" and a lone "-" matches
        // nothing.
        const auto dash = entry.find('-');
        if (dash == std::string::npos) {
            if (sameNoCase(entry, user))
                return true;
            continue;
        }
        const std::string_view low = std::string_view(entry).substr(0, dash);
        const std::string_view high = std::string_view(entry).substr(dash + 1);
        if (!low.empty() && !high.empty()) {
            if (inDigitRange(low, user, high))
                return true;
        } else if (!low.empty()) {
            if (sameNoCase(low, user))
                return true;
        } else if (!high.empty() && sameNoCase(high, user)) {
            return true;
        }
    }
    return false;
}

} // namespace VantPBX
