#include "rpc/support/AllowedCallers.hpp"
#include "rpc/support/PeerAddress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using Vantrel::rpc::AllowedCallers;
using Vantrel::rpc::PeerAddress;

struct PeerCase {
    const char* peer;
    const char* parsed; ///< nullptr: not an address
    bool allowed;       ///< with host 192.168.7.20 and PBX 10.0.0.1 / 2001:db8::5
};

std::ostream& operator<<(std::ostream& os, const PeerCase& c) { return os << c.peer; }

const PeerCase kPeers[] = {
    {"ipv4:127.0.0.1:50123", "127.0.0.1", true},
    {"ipv6:[::1]:50123", "::1", true},
    {"ipv6:%5B::1%5D:50123", "::1", true},
    {"ipv6:%5b0:0:0:0:0:0:0:1%5d:1", "::1", true},
    {"ipv6:%5B::ffff:127.0.0.1%5D:443", "127.0.0.1", true},
    {"ipv6:[::ffff:10.0.0.1]:443", "10.0.0.1", true},
    {"ipv4:10.0.0.1:5000", "10.0.0.1", true},
    {"ipv4:192.168.7.20:5000", "192.168.7.20", true},
    {"ipv6:%5B2001:db8::5%5D:9", "2001:db8::5", true},
    {"ipv6:%5B2001:DB8:0:0:0:0:0:5%5D:9", "2001:db8::5", true},
    {"ipv6:%5Bfe80::1%25eth0%5D:9", "fe80::1", false},
    // a text match on the PBX address would let these through
    {"ipv4:10.0.0.10:5000", "10.0.0.10", false},
    {"ipv4:110.0.0.1:5000", "110.0.0.1", false},
    {"ipv4:127.0.0.2:5000", "127.0.0.2", false},
    {"ipv6:%5B2001:db8::50%5D:9", "2001:db8::50", false},
    {"ipv6:%5B::ffff:10.0.0.10%5D:9", "10.0.0.10", false},
    {"ipv4:192.168.7.2:5000", "192.168.7.2", false},
    // malformed or foreign peers are never allowed
    {"unix:/tmp/socket", nullptr, false},
    {"ipv4:127.0.0.1", nullptr, false},
    {"ipv4:127.0.0.1:99999", nullptr, false},
    {"ipv4:127.0.0.1:5000x", nullptr, false},
    {"ipv4:localhost:5000", nullptr, false},
    {"ipv4:[::1]:5000", nullptr, false},
    {"ipv6:::1:5000", nullptr, false},
    {"ipv6:%5B::1:5000", nullptr, false},
    {"ipv6:%5B127.0.0.1%5D:5000", nullptr, false},
    {"ipv6:%5B::1%5D:5000%", nullptr, false},
    {"ipv6:%ZZ::1%5D:5000", nullptr, false},
    {"ipv4:127.0.0.1.evil:5000", nullptr, false},
    {"127.0.0.1:5000", nullptr, false},
    {"", nullptr, false},
};

class PeerText : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override { mCallers.setPbxAddresses("10.0.0.1", "2001:db8::5"); }
    AllowedCallers mCallers{std::vector<PeerAddress>{*PeerAddress::parse("192.168.7.20")}};
};

TEST_P(PeerText, parsesToTheAddressAndIsCheckedExactly)
{
    const auto& c = GetParam();
    const auto address = PeerAddress::fromGrpcPeer(c.peer);
    if (c.parsed == nullptr) {
        EXPECT_FALSE(address.has_value()) << address->toString();
    } else {
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->toString(), c.parsed);
    }
    EXPECT_EQ(mCallers.isAllowed(std::string_view(c.peer)), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(RpcPeers, PeerText, ::testing::ValuesIn(kPeers), [](const auto& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.peer; *c != '\0'; ++c)
        name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
    return name;
});

TEST(RpcAllowedCallers, pbxAddressesCanBeReplacedAndCleared)
{
    AllowedCallers allowed(std::vector<PeerAddress>{});
    EXPECT_FALSE(allowed.isAllowed(std::string_view("ipv4:10.0.0.1:1")));
    allowed.setPbxAddresses("10.0.0.1", "");
    EXPECT_TRUE(allowed.isAllowed(std::string_view("ipv4:10.0.0.1:1")));
    allowed.setPbxAddresses("not an address", "");
    EXPECT_FALSE(allowed.isAllowed(std::string_view("ipv4:10.0.0.1:1")));
    EXPECT_TRUE(allowed.isAllowed(std::string_view("ipv4:127.0.0.1:1")));
}

TEST(RpcAllowedCallers, hostAddressesIncludeLoopback)
{
    const auto host = AllowedCallers::hostAddresses();
    EXPECT_NE(std::find(host.begin(), host.end(), *PeerAddress::parse("127.0.0.1")), host.end());
    AllowedCallers allowed;
    for (const auto& address : host)
        EXPECT_TRUE(allowed.isAllowed(address)) << address.toString();
}

TEST(RpcPeerAddressParse, refusesNamesPortsAndStrayZones)
{
    for (const char* text : {"localhost", "127.0.0.1:80", "1.2.3", "1.2.3.4%eth0", "%eth0", "::1%", "[::1]"})
        EXPECT_FALSE(PeerAddress::parse(text).has_value()) << text;
}

} // namespace
