#include "pbx/runner/CustomStunReply.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace VantPBX {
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

bool decodeHex(std::string_view digits, std::string& out)
{
    std::size_t i = 0;
    if (digits.size() % 2 == 1) {
        const int first = hexValue(digits[0]);
        if (first < 0)
            return false;
        out.push_back(static_cast<char>(first));
        i = 1;
    }
    for (; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

} // namespace

StunReplyKind parseCustomStunReply(std::string_view datagram, sip::Tuple& mapped)
{
    if (datagram.find(kCustomStunMarker) == std::string_view::npos)
        return StunReplyKind::NotCustom;
    if (datagram.size() < kCustomStunMarker.size() ||
        datagram.substr(datagram.size() - kCustomStunMarker.size()) != kCustomStunMarker)
        return StunReplyKind::Malformed;  // the marker is not at the end: digits would include it
    std::string text;
    if (!decodeHex(datagram.substr(0, datagram.size() - kCustomStunMarker.size()), text))
        return StunReplyKind::Malformed;
    const auto colon = text.find(':');
    const std::string address = text.substr(0, colon);
    unsigned port = 0;
    if (colon != std::string::npos) {
        const char* first = text.data() + colon + 1;
        (void)std::from_chars(first, text.data() + text.size(), port);
    }
    if (address.empty() || port < 1 || port > 65534)
        return StunReplyKind::Refused;
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    mapped = sip::Tuple{};
    mapped.address = ec ? boost::asio::ip::address(boost::asio::ip::address_v4::any()) : parsed;
    mapped.port = static_cast<std::uint16_t>(port);
    mapped.transport = sip::TransportType::Udp;
    return StunReplyKind::Accepted;
}

void StunReplyGate::setServers(std::vector<sip::Tuple> servers)
{
    std::lock_guard lock(mMutex);
    mServers = std::move(servers);
}

void StunReplyGate::beginDiscovery(std::chrono::steady_clock::time_point until)
{
    std::lock_guard lock(mMutex);
    mUntil = until;
}

void StunReplyGate::endDiscovery()
{
    std::lock_guard lock(mMutex);
    mUntil.reset();
}

bool StunReplyGate::intercept(std::string_view datagram, const sip::Tuple& source,
                              std::optional<sip::Tuple>& mapped, std::chrono::steady_clock::time_point now) const
{
    sip::Tuple reply;
    const StunReplyKind kind = parseCustomStunReply(datagram, reply);
    if (kind == StunReplyKind::NotCustom)
        return false;
    if (kind != StunReplyKind::Accepted)
        return true;
    std::lock_guard lock(mMutex);
    if (!mUntil || now > *mUntil)
        return true;
    for (const auto& server : mServers) {
        if (server.address == source.address && server.port == source.port) {
            mapped = reply;
            return true;
        }
    }
    return true;
}

} // namespace VantPBX
