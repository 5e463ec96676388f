#include "sipua/accounts/UdpStunProbe.hpp"
#include "sipua/accounts/UserInfo.hpp"

#include "common/util/testing/WaitFor.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"
#include "sip/transport/UdpTransport.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

namespace Vantrel {
namespace {

std::shared_ptr<sip::UserProfile> masterProfile() { return std::make_shared<sip::MasterProfile>(); }

// RFC 1321 appendix A.5 digests, written as instance ids.
struct InstanceCase {
    std::string text;
    std::string want;
};
std::ostream& operator<<(std::ostream& os, const InstanceCase& c) { return os << '"' << c.text << '"'; }

class InstanceIdTest : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceIdTest, isTheUpperCaseDigestGroupedAsAUuid)
{
    UserInfo account(masterProfile());
    account.setInstanceId(GetParam().text);
    EXPECT_EQ(account.profile->instanceId, GetParam().want);
    EXPECT_EQ(account.profile->instanceId.size(), 47u);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, InstanceIdTest,
    ::testing::Values(InstanceCase{"", "<urn:uuid:D41D8CD9-8F00-B204-E980-0998ECF8427E>"},
                      InstanceCase{"abc", "<urn:uuid:90015098-3CD2-4FB0-D696-3F7D28E17F72>"},
                      InstanceCase{"message digest", "<urn:uuid:F96B697D-7CB7-938D-525A-2F31AAF161D0>"}));

TEST(UserInfo, instanceIdWithoutTextIsThatOfTheHostName)
{
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    UserInfo account(masterProfile());
    EXPECT_EQ(account.profile->instanceId, instanceIdFor(name));
    account.setInstanceId(std::string("another host"));
    EXPECT_NE(account.profile->instanceId, instanceIdFor(name));
    account.setInstanceId(std::nullopt);
    EXPECT_EQ(account.profile->instanceId, instanceIdFor(name));
}

TEST(UserInfo, unregisteredAccountIsKnownByItsAddressEveryTime)
{
    UserInfo account(masterProfile());
    sip::NameAddr address;
    ASSERT_TRUE(sip::NameAddr::parse("<sip:1001@pbx.example.com>", address));
    account.profile->configure(address, "1001", "", "1001", "pw", "pbx.example.com", "10.0.0.5", 5060, "", 0);
    for (int round = 0; round < 2; ++round) {
        const auto contacts = account.getRegisteredContacts();
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts.front().uri.aor(), "sip:1001@pbx.example.com");
    }
}

/// The real probe of a UDP transport, counting the requests the account sends.
class CountingProbe final : public StunProbe {
public:
    CountingProbe(sip::test::Endpoint& endpoint, const sip::Tuple& local)
        : mProbe(*endpoint.manager().udpTransport(local.transportId),
                 [&endpoint](const std::function<void()>& work) { endpoint.loop().call(work); })
    {
    }
    bool isDatagram() const override { return true; }
    bool sendBindingRequest(const sip::Tuple& server) override
    {
        ++requests;
        return mProbe.sendBindingRequest(server);
    }
    std::optional<sip::Tuple> mappedAddress() const override { return mProbe.mappedAddress(); }
    int requests = 0;

private:
    UdpStunProbe mProbe;
};

struct StunCase {
    std::string name;
    std::string transport;
    bool serverAnswers;
    bool stunServerSet;
    // Expected.
    int wantRequests;
    bool wantOverride;
};
std::ostream& operator<<(std::ostream& os, const StunCase& c) { return os << c.name; }

class BuildContactTest : public ::testing::TestWithParam<StunCase> {};

// The account's transport and the STUN server are both real UDP transports of the stack
// (a transport answers binding requests); a silent server is a socket nobody reads.
TEST_P(BuildContactTest, putsTheMappedAddressIntoTheContactOnlyForUdpWithAnAnswer)
{
    const StunCase& c = GetParam();
    sip::test::Endpoint account;
    const sip::Tuple local = account.open(sip::TransportSettings{});
    sip::test::Endpoint server;
    const sip::Tuple serverLocal = server.open(sip::TransportSettings{});
    boost::asio::io_context io;
    boost::asio::ip::udp::socket silent(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));

    CountingProbe probe(account, local);
    sip::ManualClock clock;
    int pauses = 0;
    UserInfo user(masterProfile(), &clock, [&](sip::Millis step) {
        ++pauses;
        // An answer may be on its way: wait for it (bounded) before the clock moves on.
        if (c.serverAnswers)
            (void)test::waitFor([&probe] { return probe.mappedAddress().has_value(); });
        clock.advance(step);
    });
    user.transport = c.transport;
    if (c.stunServerSet)
        user.stunServer = "127.0.0.1";
    user.stunServerPort = c.serverAnswers ? serverLocal.port : silent.local_endpoint().port();

    user.buildContact(&probe);

    EXPECT_EQ(probe.requests, c.wantRequests);
    EXPECT_EQ(user.stunRequestTime, 0u);
    if (c.wantOverride) {
        EXPECT_EQ(user.profile->overrideHostAndPort.toString(), "sip:127.0.0.1:" + std::to_string(local.port));
    } else {
        EXPECT_TRUE(user.profile->overrideHostAndPort.empty());
    }
    if (!c.serverAnswers && c.wantRequests > 0) {
        EXPECT_EQ(pauses, 2 * 60);   // two attempts of 3000 ms, looked at every 50 ms
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, BuildContactTest,
    ::testing::Values(StunCase{"udpWithAnsweringServer", "UDP", true, true, 1, true},
                      StunCase{"transportNameInLowerCase", "udp", true, true, 1, true},
                      StunCase{"udpWithSilentServerTriesTwice", "UDP", false, true, 2, false},
                      StunCase{"udpWithoutStunServer", "UDP", true, false, 0, false},
                      StunCase{"tcpNeverAsks", "TCP", true, true, 0, false},
                      StunCase{"encryptedDatagramsNeverAsk", "VERS", true, true, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST(UserInfo, withoutATransportNothingIsAsked)
{
    UserInfo user(masterProfile());
    user.transport = "UDP";
    user.stunServer = "127.0.0.1";
    user.stunServerPort = 3478;
    user.buildContact(nullptr);
    EXPECT_TRUE(user.profile->overrideHostAndPort.empty());
}

TEST(UserInfo, stunPortOutsideTheRangeSendsNothing)
{
    sip::test::Endpoint account;
    const sip::Tuple local = account.open(sip::TransportSettings{});
    CountingProbe probe(account, local);
    sip::ManualClock clock;
    UserInfo user(masterProfile(), &clock, [&](sip::Millis step) { clock.advance(step); });
    user.stunServer = "127.0.0.1";
    for (const int port : {0, -1, 65536}) {
        user.stunServerPort = port;
        EXPECT_FALSE(user.sendStunRequest(probe)) << port;
        EXPECT_EQ(user.stunRequestTime, 0u) << port;
    }
    EXPECT_EQ(probe.requests, 0);
}

}  // namespace
}  // namespace Vantrel
