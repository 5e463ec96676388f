#include "dataaccess/persistence/Persistence.hpp"

#include <array>
#include <utility>

namespace Vantrel {

std::optional<std::string> windowsZoneToIana(const std::string& windowsName)
{
    static constexpr std::array<std::pair<const char*, const char*>, 28> kZones = {{
        {"UTC", "Etc/UTC"},
        {"GMT Standard Time", "Europe/London"},
        {"Greenwich Standard Time", "Atlantic/Reykjavik"},
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"Central Europe Standard Time", "Europe/Budapest"},
        {"Romance Standard Time", "Europe/Paris"},
        {"Central European Standard Time", "Europe/Warsaw"},
        {"E. Europe Standard Time", "Europe/Chisinau"},
        {"FLE Standard Time", "Europe/Kiev"},
        {"GTB Standard Time", "Europe/Bucharest"},
        {"Russian Standard Time", "Europe/Moscow"},
        {"Arabian Standard Time", "Asia/Dubai"},
        {"India Standard Time", "Asia/Calcutta"},
        {"SE Asia Standard Time", "Asia/Bangkok"},
        {"China Standard Time", "Asia/Shanghai"},
        {"Singapore Standard Time", "Asia/Singapore"},
        {"Taipei Standard Time", "Asia/Taipei"},
        {"Tokyo Standard Time", "Asia/Tokyo"},
        {"Korea Standard Time", "Asia/Seoul"},
        {"AUS Eastern Standard Time", "Australia/Sydney"},
        {"New Zealand Standard Time", "Pacific/Auckland"},
        {"Hawaiian Standard Time", "Pacific/Honolulu"},
        {"Alaskan Standard Time", "America/Anchorage"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"Mountain Standard Time", "America/Denver"},
        {"Central Standard Time", "America/Chicago"},
        {"Eastern Standard Time", "America/New_York"},
        {"E. South America Standard Time", "America/Sao_Paulo"},
    }};
    for (const auto& [windows, iana] : kZones)
        if (windowsName == windows)
            return std::string(iana);
    return std::nullopt;
}

} // namespace Vantrel
