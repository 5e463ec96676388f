#include "sipua/callmanager/TargetAddress.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct TargetCase {
    const char* name;
    const char* target;
    const char* server;
    int port;
    const char* domain;
    int result;
    const char* uri;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class NormaliseTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NormaliseTargetTest, completesTheTargetForTheAccount)
{
    const auto& c = GetParam();
    std::string out = "untouched";
    EXPECT_EQ(normaliseTarget(c.target, c.server, c.port, c.domain, out), c.result);
    EXPECT_EQ(out, c.result == 0 ? c.uri : "untouched");

    sip::Uri uri;
    EXPECT_EQ(normaliseTargetUri(c.target, c.server, c.port, c.domain, uri), c.result);
    if (c.result == 0) {
        sip::Uri expected;
        ASSERT_TRUE(sip::Uri::parse(c.uri, expected));
        EXPECT_EQ(uri.toString(), expected.toString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NormaliseTargetTest,
    ::testing::Values(
        TargetCase{"bareUserAtServerDefaultPort", "1001", "10.0.0.5", 5060, "", 0, "sip:1001@10.0.0.5"},
        TargetCase{"bareUserAtServerOtherPort", "1001", "10.0.0.5", 5080, "", 0, "sip:1001@10.0.0.5:5080"},
        TargetCase{"bareUserAtDomainNoPort", "1001", "10.0.0.5", 5080, "tenant.example", 0,
                   "sip:1001@tenant.example"},
        TargetCase{"bareUserWithoutServer", "1001", "", 5060, "", -60027, ""},
        TargetCase{"userAndHostGetsTheScheme", "1001@host.example", "", 5060, "", 0, "sip:1001@host.example"},
        TargetCase{"userAndHostKeepItsHostWithServer", "1001@host.example", "10.0.0.5", 5060, "", 0,
                   "sip:1001@host.example"},
        TargetCase{"ipv6ServerInBrackets", "1001", "fd00::5", 5070, "", 0, "sip:1001@[fd00::5]:5070"},
        TargetCase{"ipv6DomainInBrackets", "1001", "10.0.0.5", 5060, "fd00::7", 0, "sip:1001@[fd00::7]"},
        TargetCase{"fullUriWithParametersUnchanged", "sip:1001@10.1.1.1:5090;transport=tcp;user=phone", "10.0.0.5",
                   5060, "tenant.example", 0, "sip:1001@10.1.1.1:5090;transport=tcp;user=phone"},
        TargetCase{"schemeWithoutHostCompleted", "sip:1001", "", 5060, "", 0, "sip:1001"},
        TargetCase{"emptyTarget", "", "10.0.0.5", 5060, "", -60027, ""},
        TargetCase{"unparsableAfterCompletion", "10 01", "10.0.0.5", 5060, "", -60027, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckAddressTest, acceptsNameAddressesAndRefusesTheRest)
{
    EXPECT_EQ(checkAddress("sip:alice@example.com"), 0);
    EXPECT_EQ(checkAddress("\"Alice\" <sip:alice@example.com;transport=udp>"), 0);
    EXPECT_EQ(checkAddress(""), -60027);
    EXPECT_EQ(checkAddress("alice"), -60027);
    EXPECT_EQ(checkAddress("*"), -60027);
    EXPECT_EQ(checkAddress("<sip:alice@example.com"), -60027);
}

struct AccountCase {
    const char* name;
    const char* domain;
    const char* server;
    int serverPort;
    const char* local;
    bool ipv6;
    int localPort;
    const char* address;
};

void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class AccountAddressTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountAddressTest, buildsTheAddressOfRecord)
{
    const auto& c = GetParam();
    sip::NameAddr out;
    ASSERT_EQ(buildAccountAddress("2001", c.domain, c.server, c.serverPort, c.local, c.ipv6, c.localPort, out), 0);
    EXPECT_EQ(out.uri.toString(), c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountAddressTest,
    ::testing::Values(AccountCase{"localDefaultPort", "", "", 5060, "192.168.1.9", false, 5060, "sip:2001@192.168.1.9"},
                      AccountCase{"localOtherPort", "", "", 5060, "192.168.1.9", false, 5062,
                                  "sip:2001@192.168.1.9:5062"},
                      AccountCase{"localIpv6", "", "", 5060, "fd00::9", true, 5062, "sip:2001@[fd00::9]:5062"},
                      AccountCase{"domainWinsNoPort", "tenant.example", "10.0.0.5", 5080, "192.168.1.9", false, 5062,
                                  "sip:2001@tenant.example"},
                      AccountCase{"serverWithPort", "", "10.0.0.5", 5080, "192.168.1.9", false, 5062,
                                  "sip:2001@10.0.0.5:5080"},
                      AccountCase{"serverDefaultPort", "", "pbx.example", 5060, "192.168.1.9", false, 5062,
                                  "sip:2001@pbx.example"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountAddressTest, refusesAUserThatMakesNoAddress)
{
    sip::NameAddr out;
    EXPECT_EQ(buildAccountAddress("20 01", "", "pbx.example", 5060, "192.168.1.9", false, 5060, out), -60027);
}

}  // namespace
}  // namespace Vantrel
