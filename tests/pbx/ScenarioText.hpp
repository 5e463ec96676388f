// The SIPp scenarios of tests/pbx/data are templates with @NAME@ markers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace VantPBX::calltest {

/// `text` with every occurrence of each marker replaced by its value, markers in the
/// order given. A value is never searched again, so one that holds its own marker (or
/// nothing but it) is written once.
inline std::string fillMarkers(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [marker, value] : values) {
        if (marker.empty())
            continue;
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

} // namespace VantPBX::calltest
