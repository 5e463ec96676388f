#include "mediaserver/VantMediaServer.hpp"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

struct PeerCase {
    const char* name;
    const char* peer;
    const char* pbxV4;
    const char* pbxV6;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const PeerCase& c) { return out << c.name; }

class PeerCheck : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerCheck, allowsOnlyThisHostAndThePbx) {
    const auto& c = GetParam();
    const std::vector<std::string> locals = {"127.0.0.1", "::1", "192.168.7.2", "fe80::1"};
    EXPECT_EQ(VantMediaServer::peerMatches(c.peer, locals, c.pbxV4, c.pbxV6), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerCheck,
    ::testing::Values(PeerCase{"loopbackV4", "ipv4:127.0.0.1:5555", "", "", true},
                      PeerCase{"loopbackV6Escaped", "ipv6:%5B::1%5D:5555", "", "", true},
                      PeerCase{"loopbackV6Brackets", "ipv6:[::1]:5555", "", "", true},
                      PeerCase{"mappedV4", "ipv6:%5B::ffff:127.0.0.1%5D:5555", "", "", true},
                      PeerCase{"hostInterface", "ipv4:192.168.7.2:1", "", "", true},
                      PeerCase{"pbxV4", "ipv4:10.0.0.1:40000", "10.0.0.1", "", true},
                      PeerCase{"pbxV6", "ipv6:[2001:db8::5]:40000", "", "2001:db8::5", true},
                      PeerCase{"prefixOfThePbxIsNotThePbx", "ipv4:10.0.0.15:40000", "10.0.0.1", "", false},
                      PeerCase{"emptyAddressesMatchNothing", "ipv4:10.0.0.1:40000", "", "", false},
                      PeerCase{"stranger", "ipv4:203.0.113.9:40000", "10.0.0.1", "fd00::1", false},
                      PeerCase{"unixSocket", "unix:/tmp/socket", "", "", false},
                      PeerCase{"garbage", "nonsense", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
