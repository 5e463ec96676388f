#include "pbx/runner/CustomStunReply.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace VantPBX {
namespace {

std::string hex(std::string_view text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string reply(std::string_view text) { return hex(text) + std::string(kCustomStunMarker); }

struct ReplyCase {
    const char* name;
    std::string datagram;
    StunReplyKind kind;
    std::string address;
    std::uint16_t port;
};
std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }

class CustomStunDatagram : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CustomStunDatagram, readsAddressAndPort)
{
    const auto& c = GetParam();
    sip::Tuple mapped;
    EXPECT_EQ(parseCustomStunReply(c.datagram, mapped), c.kind);
    if (c.kind == StunReplyKind::Accepted) {
        EXPECT_EQ(mapped.address.to_string(), c.address);
        EXPECT_EQ(mapped.port, c.port);
        EXPECT_EQ(mapped.transport, sip::TransportType::Udp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, CustomStunDatagram,
    ::testing::Values(
        ReplyCase{"ipv4", reply("203.0.113.7:5060"), StunReplyKind::Accepted, "203.0.113.7", 5060},
        ReplyCase{"upperCaseDigits", "3230332E302E3131332E373A35303630" + std::string(kCustomStunMarker),
                  StunReplyKind::Accepted, "203.0.113.7", 5060},
        ReplyCase{"ipv6", reply("2001:db8::7:5060"), StunReplyKind::Refused, "", 0},
        ReplyCase{"port65534", reply("203.0.113.7:65534"), StunReplyKind::Accepted, "203.0.113.7", 65534},
        ReplyCase{"port65535", reply("203.0.113.7:65535"), StunReplyKind::Refused, "", 0},
        ReplyCase{"port0", reply("203.0.113.7:0"), StunReplyKind::Refused, "", 0},
        ReplyCase{"noColon", reply("203.0.113.7"), StunReplyKind::Refused, "", 0},
        ReplyCase{"emptyAddress", reply(":5060"), StunReplyKind::Refused, "", 0},
        ReplyCase{"notALiteral", reply("example.com:5060"), StunReplyKind::Accepted, "0.0.0.0", 5060},
        // "2:5060" with the first digit alone: 0x2 then "3a35303630" -> "\x02:5060".
        ReplyCase{"oddDigits", "23a35303630" + std::string(kCustomStunMarker), StunReplyKind::Accepted, "0.0.0.0",
                  5060},
        ReplyCase{"notHex", "zz" + std::string(kCustomStunMarker), StunReplyKind::Malformed, "", 0},
        ReplyCase{"markerNotAtTheEnd", reply("203.0.113.7:5060") + "00", StunReplyKind::Malformed, "", 0},
        ReplyCase{"justTheMarker", std::string(kCustomStunMarker), StunReplyKind::Refused, "", 0},
        ReplyCase{"sip", "OPTIONS sip:a@b SIP/2.0\r\n\r\n", StunReplyKind::NotCustom, "", 0},
        ReplyCase{"keepAlive", "\r\n\r\n", StunReplyKind::NotCustom, "", 0}),
    [](const auto& info) { return info.param.name; });

sip::Tuple udp(const char* address, std::uint16_t port)
{
    sip::Tuple t;
    t.address = boost::asio::ip::make_address(address);
    t.port = port;
    return t;
}

TEST(CustomStunGate, onlyAConfiguredServerWhileADiscoveryWaits)
{
    StunReplyGate gate;
    gate.setServers({udp("198.51.100.1", 3478)});
    const auto datagram = reply("203.0.113.7:5060");
    const auto now = std::chrono::steady_clock::now();
    std::optional<sip::Tuple> mapped;

    // No discovery pending: consumed, not used.
    EXPECT_TRUE(gate.intercept(datagram, udp("198.51.100.1", 3478), mapped, now));
    EXPECT_FALSE(mapped);

    gate.beginDiscovery(now + std::chrono::seconds(5));
    // A sender that is no STUN server (another port counts as another sender).
    EXPECT_TRUE(gate.intercept(datagram, udp("192.0.2.66", 3478), mapped, now));
    EXPECT_TRUE(gate.intercept(datagram, udp("198.51.100.1", 9999), mapped, now));
    EXPECT_FALSE(mapped);
    // The server, but a refused port: consumed, nothing used.
    EXPECT_TRUE(gate.intercept(reply("203.0.113.7:65535"), udp("198.51.100.1", 3478), mapped, now));
    EXPECT_FALSE(mapped);
    // The server while waiting.
    EXPECT_TRUE(gate.intercept(datagram, udp("198.51.100.1", 3478), mapped, now));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->address.to_string(), "203.0.113.7");
    // After the deadline, and after the end of the discovery.
    mapped.reset();
    EXPECT_TRUE(gate.intercept(datagram, udp("198.51.100.1", 3478), mapped, now + std::chrono::seconds(6)));
    EXPECT_FALSE(mapped);
    gate.endDiscovery();
    EXPECT_TRUE(gate.intercept(datagram, udp("198.51.100.1", 3478), mapped, now));
    EXPECT_FALSE(mapped);
    // A SIP datagram is never consumed.
    EXPECT_FALSE(gate.intercept("OPTIONS sip:a@b SIP/2.0\r\n\r\n", udp("198.51.100.1", 3478), mapped, now));
}

} // namespace
} // namespace VantPBX
