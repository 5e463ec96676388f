#include "sipua/accounts/ExtensionProfile.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct ConfigureCase {
    std::string name;
    std::string user;
    std::string authName;
    std::string domain;
    std::string sipServer;
    int sipServerPort;
    std::string outboundServer;
    int outboundServerPort;
    // Expected.
    std::string wantUser;
    std::string wantAuthName;
    std::string wantProxy;          // after configure
    std::string wantProxyOutbound;  // after setDefaults(true)
};
std::ostream& operator<<(std::ostream& os, const ConfigureCase& c) { return os << c.name; }

std::string proxyText(const sip::Uri& proxy) { return proxy.empty() ? std::string() : proxy.toString(); }

class ExtensionProfileConfigureTest : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(ExtensionProfileConfigureTest, fillsIdentityProxyAndCredential)
{
    const ConfigureCase& c = GetParam();
    auto master = std::make_shared<sip::MasterProfile>();
    master->userAgent = "agent of the master";
    ExtensionProfile profile(master);
    EXPECT_EQ(profile.userAgent, "agent of the master");
    EXPECT_EQ(profile.registerExpires, 60);
    EXPECT_EQ(profile.registerRetryLimit, 1);

    sip::NameAddr address;
    ASSERT_TRUE(sip::NameAddr::parse("<sip:1001@pbx.example.com>", address));
    profile.configure(address, c.user, "Front Desk", c.authName, "s3cret", c.domain, c.sipServer, c.sipServerPort,
                      c.outboundServer, c.outboundServerPort);

    EXPECT_EQ(profile.user, c.wantUser);
    EXPECT_EQ(profile.authName, c.wantAuthName);
    EXPECT_EQ(proxyText(profile.outboundProxy), c.wantProxy);
    EXPECT_EQ(profile.defaultFrom.displayName, "Front Desk");
    EXPECT_EQ(profile.defaultFrom.uri.aor(), "sip:1001@pbx.example.com");
    EXPECT_EQ(profile.address.toString(), profile.defaultFrom.toString());
    const sip::DigestCredential* credential = profile.credentialFor("pbx.example.com");
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->user, c.wantAuthName);
    EXPECT_EQ(credential->password, "s3cret");
    EXPECT_EQ(profile.credentialFor("other.example.com"), nullptr);

    profile.setDefaults(true);
    EXPECT_EQ(proxyText(profile.outboundProxy), c.wantProxyOutbound);
    EXPECT_TRUE(profile.clientOutboundEnabled);
    EXPECT_TRUE(profile.expressOutboundAsRouteSet);
    EXPECT_EQ(profile.keepAliveTimeForDatagram, 30u);
    EXPECT_EQ(profile.keepAliveTimeForStream, 120u);

    profile.setDefaults(false);
    EXPECT_FALSE(profile.clientOutboundEnabled);
    EXPECT_FALSE(profile.expressOutboundAsRouteSet);
    EXPECT_EQ(profile.keepAliveTimeForStream, 120u);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, ExtensionProfileConfigureTest,
    ::testing::Values(
        ConfigureCase{"emptyUserTakesAuthName", "", "1001", "pbx.example.com", "10.0.0.5", 5080, "", 0, "1001", "1001",
                      "sip:10.0.0.5:5080", "sip:10.0.0.5:5080"},
        ConfigureCase{"emptyAuthNameTakesUser", "1001", "", "pbx.example.com", "10.0.0.5", 5080, "", 0, "1001", "1001",
                      "sip:10.0.0.5:5080", "sip:10.0.0.5:5080"},
        ConfigureCase{"domainProxyWinsUntilOutboundIsSwitchedOn", "1001", "auth1001", "pbx.example.com", "10.0.0.5",
                      5060, "edge.example.com", 5070, "1001", "auth1001", "sip:10.0.0.5:5060",
                      "sip:edge.example.com:5070"},
        ConfigureCase{"withoutDomainTheOutboundServerIsTheProxy", "1001", "1001", "", "10.0.0.5", 5060,
                      "edge.example.com", 0, "1001", "1001", "sip:edge.example.com", "sip:edge.example.com"},
        ConfigureCase{"neitherDomainNorOutboundServerSetsNoProxy", "1001", "1001", "", "10.0.0.5", 5060, "", 0, "1001",
                      "1001", "", ""},
        ConfigureCase{"serverPortZeroIsLeftOut", "1001", "1001", "pbx.example.com", "10.0.0.5", 0, "", 0, "1001",
                      "1001", "sip:10.0.0.5", "sip:10.0.0.5"},
        ConfigureCase{"portsBeyond16BitsAreLeftOutNotCut", "1001", "1001", "pbx.example.com", "10.0.0.5", 70000,
                      "edge.example.com", 70000, "1001", "1001", "sip:10.0.0.5", "sip:edge.example.com"},
        ConfigureCase{"domainWithoutServerSetsNoHostlessProxy", "1001", "1001", "pbx.example.com", "", 5060,
                      "edge.example.com", 5070, "1001", "1001", "sip:edge.example.com:5070",
                      "sip:edge.example.com:5070"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Vantrel
