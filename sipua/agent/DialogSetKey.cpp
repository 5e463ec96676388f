#include "sipua/agent/DialogSetKey.hpp"

namespace Vantrel {

std::int32_t dialogSetKeyOf(std::string_view callId) noexcept
{
    std::uint32_t hash = 2166136261u;
    for (const char c : callId) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

}  // namespace Vantrel
