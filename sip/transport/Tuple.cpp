#include "sip/transport/Tuple.hpp"

#include "sip/util/Text.hpp"

#include <array>
#include <cstring>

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

namespace {
constexpr std::array<std::uint32_t, 5> kCodes = {3, 2, 1, 7, 8};   // in TransportType order

void putWord(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t getWord(std::string_view in, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}
} // namespace

std::string Tuple::toBytes(bool existingConnectionOnly) const
{
    std::string out;
    out.reserve(28);
    putWord(out, static_cast<std::uint32_t>(connectionId));
    putWord(out, transportId);
    putWord(out, (std::uint32_t(port) << 16) | (kCodes[static_cast<std::size_t>(transport)] << 8) |
                     (existingConnectionOnly ? 16u : 0u) | (address.is_v6() ? 1u : 0u));
    if (address.is_v6()) {
        const auto bytes = address.to_v6().to_bytes();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        const auto bytes = address.to_v4().to_bytes();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return out;
}

bool Tuple::fromBytes(std::string_view bytes, Tuple& out, bool* existingConnectionOnly)
{
    if (bytes.size() != 16 && bytes.size() != 28)
        return false;
    const std::uint32_t flags = getWord(bytes, 8);
    const bool v6 = (flags & 1u) != 0;
    if (v6 != (bytes.size() == 28))
        return false;
    const std::uint32_t code = (flags >> 8) & 0xff;
    std::size_t type = 0;
    while (type < kCodes.size() && kCodes[type] != code)
        ++type;
    if (type == kCodes.size())
        return false;
    Tuple tuple;
    tuple.connectionId = getWord(bytes, 0);
    tuple.transportId = getWord(bytes, 4);
    tuple.port = static_cast<std::uint16_t>(flags >> 16);
    tuple.transport = static_cast<TransportType>(type);
    if (v6) {
        boost::asio::ip::address_v6::bytes_type address;
        std::memcpy(address.data(), bytes.data() + 12, address.size());
        tuple.address = boost::asio::ip::address_v6(address);
    } else {
        boost::asio::ip::address_v4::bytes_type address;
        std::memcpy(address.data(), bytes.data() + 12, address.size());
        tuple.address = boost::asio::ip::address_v4(address);
    }
    if (existingConnectionOnly)
        *existingConnectionOnly = (flags & 16u) != 0;
    out = std::move(tuple);
    return true;
}

std::string bareHost(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::optional<boost::asio::ip::address> hostAddress(const std::string& host)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bareHost(host), ec);
    if (ec)
        return std::nullopt;
    return address;
}

} // namespace sip
