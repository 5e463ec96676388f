#include "sip/transport/Stun.hpp"

#include <array>

namespace sip::stun {
namespace {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;

std::uint16_t read16(std::string_view s, std::size_t at)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
}
std::uint32_t read32(std::string_view s, std::size_t at)
{
    return (static_cast<std::uint32_t>(read16(s, at)) << 16) | read16(s, at + 2);
}
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}
void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

} // namespace

bool isStun(std::string_view d) noexcept
{
    return d.size() >= 20 && (static_cast<unsigned char>(d[0]) & 0xc0) == 0 && read32(d, 4) == kMagicCookie &&
           read16(d, 2) + 20u == d.size() && read16(d, 2) % 4 == 0;
}

bool isBindingRequest(std::string_view d) noexcept { return isStun(d) && read16(d, 0) == kBindingRequest; }

std::string bindingRequest(std::string_view transactionId)
{
    std::string out;
    put16(out, kBindingRequest);
    put16(out, 0);
    put32(out, kMagicCookie);
    out.append(transactionId.substr(0, 12));
    out.resize(20, '\0');
    return out;
}

std::string bindingResponse(std::string_view request, const boost::asio::ip::address& address, std::uint16_t port)
{
    std::string value;
    put16(value, address.is_v4() ? 0x0001 : 0x0002);
    put16(value, static_cast<std::uint16_t>(port ^ (kMagicCookie >> 16)));
    std::string cookieAndId;
    put32(cookieAndId, kMagicCookie);
    cookieAndId.append(request.substr(8, 12));
    if (address.is_v4()) {
        put32(value, address.to_v4().to_uint() ^ kMagicCookie);
    } else {
        const auto bytes = address.to_v6().to_bytes();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            value += static_cast<char>(bytes[i] ^ static_cast<unsigned char>(cookieAndId[i]));
    }
    std::string out;
    put16(out, kBindingSuccess);
    put16(out, static_cast<std::uint16_t>(4 + value.size()));
    out += cookieAndId;
    put16(out, kXorMappedAddress);
    put16(out, static_cast<std::uint16_t>(value.size()));
    out += value;
    return out;
}

bool mappedAddress(std::string_view r, boost::asio::ip::address& address, std::uint16_t& port)
{
    if (!isStun(r) || read16(r, 0) != kBindingSuccess)
        return false;
    std::size_t at = 20;
    while (at + 4 <= r.size()) {
        const std::uint16_t type = read16(r, at);
        const std::uint16_t length = read16(r, at + 2);
        if (at + 4 + length > r.size())
            return false;
        const std::string_view v = r.substr(at + 4, length);
        if ((type == kXorMappedAddress || type == kMappedAddress) && length >= 8) {
            const bool xored = type == kXorMappedAddress;
            const std::uint8_t family = static_cast<std::uint8_t>(v[1]);
            port = static_cast<std::uint16_t>(read16(v, 2) ^ (xored ? kMagicCookie >> 16 : 0));
            if (family == 1) {
                address = boost::asio::ip::address_v4(read32(v, 4) ^ (xored ? kMagicCookie : 0));
                return true;
            }
            if (family == 2 && length >= 20) {
                std::array<unsigned char, 16> bytes{};
                for (std::size_t i = 0; i < 16; ++i)
                    bytes[i] = static_cast<unsigned char>(v[4 + i]) ^ (xored ? static_cast<unsigned char>(r[4 + i]) : 0);
                address = boost::asio::ip::address_v6(bytes);
                return true;
            }
            return false;
        }
        at += 4 + ((length + 3u) & ~3u);
    }
    return false;
}

} // namespace sip::stun
