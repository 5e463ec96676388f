/*
 * Turns a flow into a signed hex text and back. make lays the fields out as bytes, appends a
 * shortened HMAC over them and hex-encodes the whole; parse undoes these steps in reverse and
 * checks the HMAC before it reads a field. routeUri and flowOf carry such a token in the user part
 * of a URI. The byte offsets in make and parse describe one format and must change together.
 */
#include "sip/transport/FlowToken.hpp"

#include "sip/util/Text.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace sip {

namespace {
constexpr unsigned char kVersion = 1;
constexpr std::size_t kMacBytes = 10;   // 80 bits: enough against guessing over the network

// Writes the low bytes of value, most significant first, so the layout does not depend on the
// host: port 5060 in 2 bytes becomes 0x13 0xc4.
void putInt(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Does no range check: in must hold at least at + bytes characters, which parse ensures with its
// size test.
std::uint64_t getInt(std::string_view in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}
} // namespace

namespace {
std::string randomKey()
{
    std::string key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("no random bytes for the flow token key");
    return key;
}

// Runs in the initializer list, so a short key throws before the HMAC context is built.
const std::string& checkedKey(const std::string& key)
{
    if (key.size() < 16)
        throw std::invalid_argument("flow token key shorter than 16 bytes");
    return key;
}
} // namespace

FlowTokens::FlowTokens() : mMac(randomKey()) {}

FlowTokens::FlowTokens(std::string key) : mMac(checkedKey(key)) {}

std::string FlowTokens::mac(std::string_view data) const
{
    const std::lock_guard lock(mMacMutex);
    return mMac.mac(data, kMacBytes);
}

std::string FlowTokens::make(const Tuple& flow) const
{
    std::string data;
    data.push_back(static_cast<char>(kVersion));
    data.push_back(static_cast<char>(flow.transport));
    putInt(data, flow.transportId, 4);
    putInt(data, flow.connectionId, 8);
    putInt(data, flow.port, 2);
    if (flow.address.is_v6()) {
        const auto bytes = flow.address.to_v6().to_bytes();
        data.push_back(6);
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        const auto bytes = flow.address.to_v4().to_bytes();
        data.push_back(4);
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    data += mac(data);
    return toHex(data);
}

bool FlowTokens::parse(std::string_view token, Tuple& flow) const
{
    std::string data;
    // 17 is the fixed part: version 1, transport 1, transport id 4, connection id 8, port 2 and
    // family 1. With 4 address bytes and the 10 MAC bytes an IPv4 token is 31 bytes, or 62 hex
    // digits.
    if (!fromHex(token, data) || data.size() < 17 + kMacBytes)
        return false;
    const std::string_view body = std::string_view(data).substr(0, data.size() - kMacBytes);
    const std::string expected = mac(body);
    // The comparison takes the same time wherever the first difference is, so timing tells nothing
    // of the right MAC.
    if (expected.size() != kMacBytes || CRYPTO_memcmp(expected.data(), data.data() + body.size(), kMacBytes) != 0)
        return false;
    if (static_cast<unsigned char>(body[0]) != kVersion || static_cast<unsigned char>(body[1]) > static_cast<unsigned char>(TransportType::Wss))
        return false;
    Tuple out;
    out.transport = static_cast<TransportType>(body[1]);
    out.transportId = static_cast<std::uint32_t>(getInt(body, 2, 4));
    out.connectionId = getInt(body, 6, 8);
    out.port = static_cast<std::uint16_t>(getInt(body, 14, 2));
    const char family = body[16];
    // The length must match the family exactly, as the copy below fills a fixed-size array.
    if (family == 4 && body.size() == 17 + 4) {
        boost::asio::ip::address_v4::bytes_type bytes{};
        std::copy(body.begin() + 17, body.end(), bytes.begin());
        out.address = boost::asio::ip::address_v4(bytes);
    } else if (family == 6 && body.size() == 17 + 16) {
        boost::asio::ip::address_v6::bytes_type bytes{};
        std::copy(body.begin() + 17, body.end(), bytes.begin());
        out.address = boost::asio::ip::address_v6(bytes);
    } else {
        return false;
    }
    flow = std::move(out);
    return true;
}

Uri FlowTokens::routeUri(const Tuple& flow, const Tuple& local) const
{
    Uri uri;
    uri.scheme = isSecure(local.transport) ? "sips" : "sip";
    uri.user = make(flow);
    uri.host = local.address.is_v6() ? "[" + local.address.to_string() + "]" : local.address.to_string();
    uri.port = local.port;
    uri.params.set("transport", toLower(transportName(local.transport)));
    uri.params.setFlag("lr");
    uri.params.setFlag("ob");
    return uri;
}

bool FlowTokens::flowOf(const Uri& uri, Tuple& flow) const
{
    return uri.isSip() && !uri.user.empty() && parse(uri.user, flow);
}

} // namespace sip
