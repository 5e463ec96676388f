/*
 * Reads transport items into a table from port to name and refuses the whole text at the first
 * item it cannot take. `parseTransports` passes other than empty texts to `readInto` and clears
 * the table after a refusal, since items ahead of the bad one are already in it. The caller should
 * bring an empty table, because the final size check counts earlier entries too.
 */
#include "sipua/callmanager/TransportsText.hpp"

#include "sipua/api/ApiResult.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <strings.h>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestText = 128;

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

bool knownName(std::string_view name)
{
    constexpr std::array<std::string_view, 4> kNames{"UDP", "TCP", "TLS", "VERS"};
    const std::string upper = upperCase(name);
    return std::find(kNames.begin(), kNames.end(), upper) != kNames.end();
}

bool readPort(std::string_view text, int& port)
{
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    // The number must reach the end of the text: "5060x" is refused, and so are an empty text and
    // a number too large for int.
    return error == std::errc() && stop == end && port >= 1 && port <= 65535;
}

bool readInto(std::string_view text, PortTransportTable& table)
{
    if (text.size() > kLongestText) {
        return false;
    }
    std::set<std::string> names;
    while (!text.empty()) {
        const auto split = text.find(';');
        const std::string_view item = text.substr(0, split);
        text = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
        // Empty items are skipped, so "UDP:5060;" reads like "UDP:5060". A lone ";" leaves the
        // table empty and fails the size check at the end.
        if (item.empty()) {
            continue;
        }
        const auto colon = item.find(':');
        int port = 0;
        if (colon == std::string_view::npos || !readPort(item.substr(colon + 1), port)) {
            return false;
        }
        const std::string_view name = item.substr(0, colon);
        const std::string upper = upperCase(name);
        if (!knownName(name) || !names.insert(upper).second) {
            return false;
        }
        // Tested after each insertion, so "VERS" is refused whether it comes before or after the
        // other name.
        if (names.size() > 1 && names.count("VERS") != 0) {
            return false;
        }
        table[port] = std::string(name);
    }
    return table.size() == 1;
}

} // namespace

int parseTransports(std::string_view text, PortTransportTable& table)
{
    if (text.empty()) {
        return 0;
    }
    if (!readInto(text, table)) {
        table.clear();
        return toInt(ApiResult::InvalidTransports);
    }
    return 0;
}

} // namespace Vantrel
