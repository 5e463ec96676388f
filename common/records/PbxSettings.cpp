#include "common/records/PbxSettings.hpp"

namespace Vantrel {

std::string_view congestionMetricName(std::uint32_t metric)
{
    switch (metric) {
    case 1: return "WAIT_TIME";
    case 2: return "TIME_DEPTH";
    default: return "SIZE";
    }
}

std::string_view presenceModeName(std::uint32_t mode)
{
    return mode == 2 ? "PRESENCE_AGENT" : "P2P";
}

}  // namespace Vantrel
