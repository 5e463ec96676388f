#include "sip/transport/Tuple.hpp"

#include "sip/util/Text.hpp"

#include <array>

namespace sip {
namespace {
constexpr std::array<std::string_view, 5> kNames = {"UDP", "TCP", "TLS", "WS", "WSS"};
}

std::string_view transportName(TransportType type) noexcept { return kNames[static_cast<std::size_t>(type)]; }

bool transportTypeOf(std::string_view name, TransportType& out) noexcept
{
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (iequals(kNames[i], name)) {
            out = static_cast<TransportType>(i);
            return true;
        }
    }
    return false;
}

bool isReliable(TransportType type) noexcept { return type != TransportType::Udp; }
bool isSecure(TransportType type) noexcept { return type == TransportType::Tls || type == TransportType::Wss; }

std::uint16_t defaultPort(TransportType type) noexcept
{
    switch (type) {
    case TransportType::Tls: return 5061;
    case TransportType::Ws: return 80;
    case TransportType::Wss: return 443;
    default: return 5060;
    }
}

std::string Tuple::toString() const
{
    std::string out(transportName(transport));
    out += ' ';
    if (address.is_v6())
        out += "[" + address.to_string() + "]";
    else
        out += address.to_string();
    out += ':';
    out += std::to_string(port);
    return out;
}

} // namespace sip
