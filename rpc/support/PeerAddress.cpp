#include "rpc/support/PeerAddress.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace Vantrel::rpc {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// RFC 3986 percent-decoding; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool isPort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

} // namespace

PeerAddress PeerAddress::fromBytes(Family family, const std::uint8_t* bytes)
{
    PeerAddress address;
    if (family == Family::V6 && std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        address.mFamily = Family::V4;
        std::memcpy(address.mBytes.data(), bytes + 12, 4);
        return address;
    }
    address.mFamily = family;
    std::memcpy(address.mBytes.data(), bytes, family == Family::V4 ? 4 : 16);
    return address;
}

std::optional<PeerAddress> PeerAddress::parse(std::string_view text)
{
    if (text.empty() || text.size() > 63)
        return std::nullopt;
    std::string plain(text);
    if (const auto zone = plain.find('%'); zone != std::string::npos) {
        if (zone == 0 || zone + 1 == plain.size())
            return std::nullopt;
        plain.resize(zone);
    }
    std::uint8_t bytes[16];
    if (plain.find(':') == std::string::npos) {
        if (text.find('%') != std::string_view::npos)
            return std::nullopt; // zones belong to IPv6 only
        if (inet_pton(AF_INET, plain.c_str(), bytes) != 1)
            return std::nullopt;
        return fromBytes(Family::V4, bytes);
    }
    if (inet_pton(AF_INET6, plain.c_str(), bytes) != 1)
        return std::nullopt;
    return fromBytes(Family::V6, bytes);
}

std::optional<PeerAddress> PeerAddress::fromGrpcPeer(std::string_view peer)
{
    constexpr std::string_view kV4 = "ipv4:";
    constexpr std::string_view kV6 = "ipv6:";
    if (peer.substr(0, kV4.size()) == kV4) {
        const auto rest = peer.substr(kV4.size());
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos || !isPort(rest.substr(colon + 1)))
            return std::nullopt;
        const auto host = rest.substr(0, colon);
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
        auto address = parse(host);
        if (!address || address->family() != Family::V4)
            return std::nullopt;
        return address;
    }
    if (peer.substr(0, kV6.size()) == kV6) {
        const auto decoded = percentDecode(peer.substr(kV6.size()));
        if (!decoded || decoded->empty() || decoded->front() != '[')
            return std::nullopt;
        const auto close = decoded->find(']');
        if (close == std::string::npos || close + 1 >= decoded->size() || (*decoded)[close + 1] != ':'
            || !isPort(std::string_view(*decoded).substr(close + 2)))
            return std::nullopt;
        const auto host = std::string_view(*decoded).substr(1, close - 1);
        if (host.find(':') == std::string_view::npos)
            return std::nullopt; // a bracketed IPv4 text is not what gRPC writes
        return parse(host);
    }
    return std::nullopt;
}

std::string PeerAddress::toString() const
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(mFamily == Family::V4 ? AF_INET : AF_INET6, mBytes.data(), text, sizeof text);
    return text;
}

} // namespace Vantrel::rpc
