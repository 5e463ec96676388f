#include "dataaccess/records/DBSettings.hpp"

namespace Vantrel {

std::uint32_t* PublicUsage::counter(int number) noexcept
{
    switch (number) {
    case 1: return &tenants;
    case 2: return &confServers;
    case 3: return &mediaServers;
    case 4: return &transports;
    case 5: return &aclEntries;
    default: return nullptr;
    }
}

std::uint32_t* PrivateUsage::counter(int number) noexcept
{
    switch (number) {
    case 1: return &extensions;
    case 2: return &extGroups;
    case 3: return &ringGroups;
    case 4: return &callQueues;
    case 5: return &ivrs;
    case 6: return &confRooms;
    case 7: return &inboundRules;
    case 8: return &outboundRules;
    case 9: return &providers;
    case 10: return &tariffs;
    case 11: return &blacklist;
    case 12: return &callReports;
    case 13: return &callLogs;
    default: return nullptr;
    }
}

} // namespace Vantrel
