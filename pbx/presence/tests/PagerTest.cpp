#include "pbx/presence/PagerMessageRouter.hpp"

#include "sip/message/Headers.hpp"
#include "sip/message/Uri.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace VantPBX {
namespace {

struct ReturnCase {
    const char* name;
    std::string from;
    std::string via;
    std::string expected;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ViaReturnAddress : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ViaReturnAddress, isWhereAndHowTheRequestCameFrom)
{
    sip::Uri from;
    ASSERT_TRUE(sip::Uri::parse(GetParam().from, from));
    sip::Via via;
    ASSERT_TRUE(sip::Via::parse(GetParam().via, via)) << GetParam().via;
    const sip::Uri back = viaReturnAddress(from, via);
    EXPECT_EQ(back.toString(), GetParam().expected);
    sip::Uri reparsed;
    EXPECT_TRUE(sip::Uri::parse(back.toString(), reparsed)) << back.toString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViaReturnAddress,
    ::testing::Values(
        ReturnCase{"udpBehindNat", "sip:101@example.test",
                   "SIP/2.0/UDP 10.0.0.5:5060;rport=40000;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40000"},
        ReturnCase{"udpAsSent", "sip:101@example.test", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK1",
                   "sip:101@192.0.2.9:5070"},
        ReturnCase{"fromParametersAndHeadersDropped", "sip:101@example.test;user=phone?Subject=hi",
                   "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK1", "sip:101@192.0.2.9:5070"},
        ReturnCase{"tcpKeepsItsConnection", "sip:101@example.test",
                   "SIP/2.0/TCP 10.0.0.5:5060;rport=40001;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40001;transport=tcp"},
        ReturnCase{"tls", "sip:101@example.test",
                   "SIP/2.0/TLS 10.0.0.5:5061;rport=40002;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40002;transport=tls"},
        ReturnCase{"webSocket", "sip:101@example.test",
                   "SIP/2.0/WS abcdef.invalid;rport=40003;received=192.0.2.7;branch=z9hG4bK1",
                   "sip:101@192.0.2.7:40003;transport=ws"},
        ReturnCase{"ipv6ReceivedIsBracketed", "sip:101@example.test",
                   "SIP/2.0/UDP [2001:db8::5]:5060;rport=40004;received=2001:db8::5;branch=z9hG4bK1",
                   "sip:101@[2001:db8::5]:40004"},
        ReturnCase{"ipv6AsSent", "sip:101@example.test", "SIP/2.0/UDP [2001:db8::6]:5062;branch=z9hG4bK1",
                   "sip:101@[2001:db8::6]:5062"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
