#include "pbx/runner/PeerCheck.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

using Vantrel::rpc::PeerAddress;

struct PeerCase {
    const char* name;
    const char* peer;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const PeerCase& c) { return out << c.name; }

class PeerTable : public testing::TestWithParam<PeerCase> {
protected:
    PeerTable() : mCheck({*PeerAddress::parse("192.168.7.2")})
    {
        mCheck.setPbxAddresses("10.0.0.1", "2001:db8::1");
        mCheck.setStunAddress("203.0.113.9");
    }
    PeerCheck mCheck;
};

TEST_P(PeerTable, decides) { EXPECT_EQ(mCheck.isAllowedPeer(GetParam().peer), GetParam().allowed); }

INSTANTIATE_TEST_SUITE_P(
    Table, PeerTable,
    testing::Values(PeerCase{"loopbackV4", "ipv4:127.0.0.1:40000", true},
                    PeerCase{"loopbackV6", "ipv6:[::1]:40000", true},
                    PeerCase{"loopbackV6Encoded", "ipv6:%5B::1%5D:40000", true},
                    PeerCase{"pbxIpv4", "ipv4:10.0.0.1:5000", true},
                    PeerCase{"longerAddressWithPbxPrefix", "ipv4:10.0.0.10:5000", false},
                    PeerCase{"shorterAddressInsidePbx", "ipv4:0.0.0.1:5000", false},
                    PeerCase{"pbxIpv6Bracketed", "ipv6:[2001:db8::1]:5000", true},
                    PeerCase{"pbxIpv6LongForm", "ipv6:[2001:db8:0:0:0:0:0:1]:5000", true},
                    PeerCase{"otherIpv6", "ipv6:[2001:db8::10]:5000", false},
                    PeerCase{"hostAddress", "ipv4:192.168.7.2:1", true},
                    PeerCase{"stunAddress", "ipv4:203.0.113.9:7", true},
                    PeerCase{"plainAddress", "10.0.0.1", true},
                    PeerCase{"unixSocket", "unix:/tmp/x", false},
                    PeerCase{"empty", "", false}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

TEST(PeerCheck, followsSettingsAndStunChanges)
{
    PeerCheck check(std::vector<PeerAddress>{});
    EXPECT_FALSE(check.isAllowedPeer("ipv4:10.0.0.1:1"));
    check.setPbxAddresses("10.0.0.1", "");
    EXPECT_TRUE(check.isAllowedPeer("ipv4:10.0.0.1:1"));
    check.setPbxAddresses("10.0.0.2", "");
    EXPECT_FALSE(check.isAllowedPeer("ipv4:10.0.0.1:1"));
    check.setStunAddress("198.51.100.4");
    EXPECT_TRUE(check.isAllowedPeer("ipv4:198.51.100.4:1"));
    check.setStunAddress("");
    EXPECT_FALSE(check.isAllowedPeer("ipv4:198.51.100.4:1"));
}

} // namespace
} // namespace VantPBX
